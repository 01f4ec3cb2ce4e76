# The module graph is written once, in the CMake files: each module's
# target_link_libraries name the modules it may use. This check holds the rest
# to that graph:
#  - modules link only modules below them in the order of `modules`, so
#    dependencies run one way;
#  - a module includes only its own headers and those of modules it links
#    (all modules share src/ as include root, so the linker alone would not
#    notice an upward include of an inline or header-only piece);
#  - docs/modules.dot, the README's picture, has exactly the links as arrows.
# Usage: cmake -DSRC=<src dir> -DDOT=<modules.dot> -P check_layering.cmake
cmake_minimum_required(VERSION 3.25)
set(modules core calibfiles picture gisexport ui picturedialog coorddialog mainwindow app)

set(errors "")
file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
foreach(dir ${dirs})
  if(IS_DIRECTORY ${SRC}/${dir} AND NOT dir IN_LIST modules)
    string(APPEND errors "src/${dir}: a module without a place in the order of modules\n")
  endif()
endforeach()

# links_<module>: the kk_ libraries named by any target_link_libraries in the
# module's folder (the program itself counts to app).
set(edges "")
foreach(dir ${modules})
  set(links_${dir} "")
  file(GLOB_RECURSE lists ${SRC}/${dir}/CMakeLists.txt)
  foreach(list ${lists})
    file(READ ${list} text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${text}")
    foreach(call ${calls})
      string(REGEX MATCHALL "kk_[a-z]+" names "${call}")
      list(POP_FRONT names)  # the target being linked
      foreach(name ${names})
        string(REGEX REPLACE "^kk_" "" used "${name}")
        if(NOT used STREQUAL dir AND NOT used IN_LIST links_${dir})
          list(APPEND links_${dir} ${used})
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(FIND modules ${dir} rank)
  foreach(used ${links_${dir}})
    list(FIND modules ${used} usedRank)
    if(usedRank LESS 0 OR usedRank GREATER_EQUAL rank)
      string(APPEND errors "src/${dir}: links ${used}, which is not below it\n")
    endif()
    list(APPEND edges "${dir} -> ${used}")
  endforeach()

  file(GLOB_RECURSE files ${SRC}/${dir}/*.h ${SRC}/${dir}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
      if(NOT target STREQUAL dir AND NOT target IN_LIST links_${dir})
        file(RELATIVE_PATH rel ${SRC}/.. ${file})
        string(APPEND errors "${rel}: ${dir} does not link ${target} (${line})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

file(READ ${DOT} dot)
string(REGEX MATCHALL "[a-z]+ -> [a-z]+" drawn "${dot}")
foreach(edge ${edges})
  if(NOT edge IN_LIST drawn)
    string(APPEND errors "${DOT}: the arrow ${edge} is missing\n")
  endif()
endforeach()
foreach(edge ${drawn})
  if(NOT edge IN_LIST edges)
    string(APPEND errors "${DOT}: the arrow ${edge} is no link in the CMake files\n")
  endif()
endforeach()
foreach(dir ${modules})
  if(NOT dot MATCHES "\n *${dir} \\[label=")
    string(APPEND errors "${DOT}: no box for ${dir}\n")
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "The module graph does not hold:\n${errors}")
endif()
