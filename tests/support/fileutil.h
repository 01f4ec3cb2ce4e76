#pragma once
// Scratch folders and the means to make files really unwritable while the
// tests run as root.
#include <functional>
#include <string>

namespace kktest {

// A fresh folder under /tmp, removed with everything in it (immutable flags
// cleared first).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::string Listing() const;

private:
    std::string path_;
};

// Names in a folder, sorted and separated by blanks.
std::string Listing(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// chattr +i / -i through the ioctl; false where the filesystem lacks it.
bool SetImmutable(const std::string& path, bool on);

// Runs `fn` in a forked child and returns what it returned; a crash or an
// uncaught exception comes back as a text saying so. Everything the child
// changes in its own mount namespace or credentials dies with it.
std::string InChild(const std::function<std::string()>& fn);

// For use inside InChild: a private mount namespace, then the mounts.
// Each returns "" or a reason why it cannot be done here.
std::string PrivateMounts();
std::string BindReadOnly(const std::string& dir);
std::string MountTmpfs(const std::string& dir, const std::string& size);
std::string DropToNobody();
// Makes this process's open() refuse O_TMPFILE, as filesystems without
// unnamed files do.
std::string RefuseUnnamedFiles();

// Saves killed at random moments, for files that must hold the old or the
// new content whatever happens. save(i) runs in a forked child (refusing
// unnamed files first when asked), three times undisturbed, then 40 times
// killed after a random delay: up to a bound that starts at twice the
// longest undisturbed save and follows the outcomes, so that about half the
// kills land before the switch however busy the machine is. expected(i) is
// what save i makes of the file as it stands just before it.
struct TKilledSaves {
    int KeptOld = 0, GotNew = 0, Other = 0;
    int FirstOther = -1;    // the save that left something else
    bool Started = true;    // false: a child could not be started
};
TKilledSaves KillSavesAtRandomMoments(const std::string& target, const std::function<void(int)>& save,
                                      const std::function<std::string(int)>& expected, bool refuseUnnamedFiles);

// The exception text of `fn`, or "no error".
std::string ErrorOf(const std::function<void()>& fn);

}  // namespace kktest
