// The strings of Foyer: one table with every language of each string, shared by the front page's
// package list and the application's own string package list.
#pragma once
#include <Library/HiiPackageBuilder.h>
#include <Library/MenuModuleLib.h>

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_FRONT_PAGE_TITLE = 2,
  STR_FRONT_PAGE_COMPUTER_MODEL = 3,  // banner line 1 left
  STR_FRONT_PAGE_CPU_MODEL = 4,       // line 2 left
  STR_FRONT_PAGE_CPU_SPEED = 5,       // line 2 right
  STR_FRONT_PAGE_MEMORY_SIZE = 6,     // line 3 right
  STR_FRONT_PAGE_BIOS_VERSION = 7,    // line 3 left
  STR_CONTINUE_PROMPT = 8,
  STR_LANGUAGE_SELECT = 9,
  STR_LANGUAGE_SELECT_HELP = 10,
  STR_MISSING_STRING = 11,  // read from gStringPackHandle by every menu
  STR_EMPTY_STRING = 12,
  STR_RESET_STRING = 13,
  STR_CUSTOMIZE_BANNER_LINE4_LEFT = 14,
  STR_CUSTOMIZE_BANNER_LINE4_RIGHT = 15,
  STR_CUSTOMIZE_BANNER_LINE5_LEFT = 16,
  STR_CUSTOMIZE_BANNER_LINE5_RIGHT = 17,
  STR_TEST_KEY_USED = 18,
  STR_EMPTY_LINE = 19,
};

namespace FoyerStrings {

inline constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// Every string in every language (en-US, fr-FR).
// clang-format off
inline constexpr HiiPackage::StringRow<2> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_FRONT_PAGE_TITLE, {u"Front Page", u"Front Page"}},
    {STR_FRONT_PAGE_COMPUTER_MODEL, {u"", u""}},
    {STR_FRONT_PAGE_CPU_MODEL, {u"", u""}},
    {STR_FRONT_PAGE_CPU_SPEED, {u"", u""}},
    {STR_FRONT_PAGE_MEMORY_SIZE, {u"", u""}},
    {STR_FRONT_PAGE_BIOS_VERSION, {u"", u""}},
    {STR_CONTINUE_PROMPT, {u"Continue", u"Continuer"}},
    {STR_LANGUAGE_SELECT, {u"Select Language", u"Choisir la Langue"}},
    {STR_LANGUAGE_SELECT_HELP, {u"This is the option one adjusts to change the language for the current system",
                                u"Ceci est l'option que celui ajuste changer la langue pour le syst\u00e8me actuel"}},
    {STR_MISSING_STRING, {u"Missing String", u"Missing String"}},
    {STR_EMPTY_STRING, {u"", u""}},
    {STR_RESET_STRING, {u"Reset", u"Reset"}},
    {STR_CUSTOMIZE_BANNER_LINE4_LEFT, {u"", u""}},
    {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, {u"", u""}},
    {STR_CUSTOMIZE_BANNER_LINE5_LEFT, {u"", u""}},
    {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, {u"", u""}},
    {STR_TEST_KEY_USED, {u"WARNING: Test key detected.", u"WARNING: Test key detected."}},
    {STR_EMPTY_LINE, {u" ", u" "}},
};
// clang-format on

// One string package per language.
inline constexpr auto Strings = HiiPackage::StringTable<Languages, Rows>();
// The application's own string package list (gStringPackHandle) carries them alone.
inline constexpr auto PackageList = HiiPackage::Packages<Strings>();

}  // namespace FoyerStrings

static_assert(STR_MISSING_STRING == MenuMissingStringId, "the menus read Missing String by this id");
