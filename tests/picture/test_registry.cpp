#include <gtest/gtest.h>

#include "support/picturefixtures.h"
#include "picture/registry.h"

namespace kk {
namespace {

TEST(PictureRegistry, FormatsInRegistrationOrder) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"wmf", "Metadateien"}, {"emf", "Erweiterte Metadateien"}, {"ico", "Symbole"},
        {"bmp", "Bitmaps"},     {"jpeg", "JPEG-Grafikdatei"},      {"jpg", "JPEG-Grafikdatei"}};
    const auto& formats = RegisteredPictureFormats();
    ASSERT_EQ(formats.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(formats[i].Extension, expected[i].first);
        EXPECT_EQ(formats[i].Description, expected[i].second);
    }
}

TEST(PictureRegistry, FilterListAsTheDialogShowsIt) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Alle (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)", "*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf"},
        {"JPEG-Grafikdatei (*.jpg)", "*.jpg"},
        {"JPEG-Grafikdatei (*.jpeg)", "*.jpeg"},
        {"Bitmaps (*.bmp)", "*.bmp"},
        {"Symbole (*.ico)", "*.ico"},
        {"Erweiterte Metadateien (*.emf)", "*.emf"},
        {"Metadateien (*.wmf)", "*.wmf"}};
    const auto filters = PictureFileFilters();
    ASSERT_EQ(filters.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(filters[i].Label, expected[i].first) << i;
        EXPECT_EQ(filters[i].Pattern, expected[i].second) << i;
    }
}

TEST(PictureRegistry, ExtensionIsAfterTheLastDotOfTheLastComponent) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/home/k/karte.jpg", "jpg"},   {"/home/k/karte.tar.JPG", "JPG"}, {"/home/k.d/karte", ""},
        {"/home/k.d/karte.", ""},       {"karte.Bmp", "Bmp"},             {"/home/k/.bmp", "bmp"},
        {"/home/k.jpg/", ""},           {"", ""}};
    for (const auto& [path, ext] : cases) EXPECT_EQ(PictureFileExtension(path), ext) << path;
}

}  // namespace
}  // namespace kk
