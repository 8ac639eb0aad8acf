// A compiled test form set, with its strings in "en-US" and "fr-FR", that exercises every opcode
// the menus use: for tests of the HII library, the emulator's HII database and configuration
// routing, and the form browser.
//
// Form set TestFormSet::FormSetGuid holds three forms:
//   MainFormId     subtitle, text, goto to SubFormId, goto to OtherFormSetGuid, action,
//                  checkbox with defaults, one-of (8-bit) with options and defaults, numeric
//                  (16-bit) with a default, string, ordered list, a suppress-if on a constant,
//                  a gray-out-if on the checkbox value, a suppress-if on a one-of value list,
//                  and the labels StartLabel / EndLabel with one text between them.
//   SubFormId      banner lines, a checkbox stored in the EFI variable store, labels
//                  SubStartLabel / EndLabel with nothing between them.
//   EmptyFormId    only the labels StartLabel / EndLabel (same numbers as the main form, so a
//                  splice must pick the form by id).
// Stores: buffer store BufferStoreId ("TestData", BufferStoreSize bytes, FormSetGuid), EFI
// variable store EfiStoreId ("TestVar" in EfiStoreGuid), default stores standard and
// manufacturing.
//
// Register with HiiRegisterPackages(&TestFormSet::PackageListGuid, Handle,
// TestFormSet::Forms.Data, TestFormSet::StringsEnglish.Data, TestFormSet::StringsFrench.Data,
// nullptr).
#pragma once
#include <Guid/FrontPageClass.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/HiiPackageBuilder.h>

namespace TestFormSet {

inline constexpr EFI_GUID PackageListGuid = {
    0x6A1C0C5E, 0x3C1B, 0x4E0A, {0x9B, 0x51, 0x21, 0x7E, 0x0D, 0x4A, 0x8C, 0x11}};
inline constexpr EFI_GUID FormSetGuid = {0x2B7D9F40, 0x61E3, 0x4C5A, {0x8D, 0x02, 0x5F, 0x3A, 0x9E, 0x17, 0xB4, 0x6C}};
inline constexpr EFI_GUID OtherFormSetGuid = {
    0xC4E1A2B3, 0x0D5F, 0x4A6B, {0x9C, 0x7D, 0x8E, 0x9F, 0x01, 0x23, 0x45, 0x67}};
inline constexpr EFI_GUID EfiStoreGuid = {0x5E0F7A3D, 0x2C91, 0x4B8E, {0xA6, 0x4F, 0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68}};
inline constexpr EFI_GUID ClassGuids[] = {FRONT_PAGE_CLASS_GUID, EFI_HII_PLATFORM_SETUP_FORMSET_GUID};

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_FORM_SET_TITLE,
  STR_FORM_SET_HELP,
  STR_MAIN_TITLE,
  STR_SUB_TITLE,
  STR_SUBTITLE,
  STR_TEXT,
  STR_TEXT_TWO,
  STR_GOTO_SUB,
  STR_GOTO_OTHER,
  STR_ACTION,
  STR_CHECKBOX,
  STR_ONE_OF,
  STR_OPTION_ONE,
  STR_OPTION_TWO,
  STR_OPTION_THREE,
  STR_NUMERIC,
  STR_STRING,
  STR_ORDERED_LIST,
  STR_HIDDEN,
  STR_GREYED,
  STR_BETWEEN_LABELS,
  STR_BANNER_LEFT,
  STR_BANNER_RIGHT,
  STR_EFI_CHECKBOX,
  STR_DEFAULT_STANDARD,
  STR_DEFAULT_MANUFACTURING,
  STR_HELP,
  // A gap: the next id is reached through a skip block.
  STR_AFTER_GAP = 40,
  STR_EMPTY_TITLE,
};

enum : EFI_FORM_ID { MainFormId = 1, SubFormId = 2, EmptyFormId = 3 };

enum : EFI_QUESTION_ID {
  QuestionGotoSub = 0x1001,
  QuestionGotoOther = 0x1002,
  QuestionAction = 0x1003,
  QuestionCheckBox = 0x1004,
  QuestionOneOf = 0x1005,
  QuestionNumeric = 0x1006,
  QuestionString = 0x1007,
  QuestionOrderedList = 0x1008,
  QuestionHidden = 0x1009,
  QuestionGreyed = 0x100A,
  QuestionEfiCheckBox = 0x100B,
};

inline constexpr EFI_VARSTORE_ID BufferStoreId = 1;
inline constexpr EFI_VARSTORE_ID EfiStoreId = 2;
inline constexpr UINT16 BufferStoreSize = 32;
inline constexpr UINT32 EfiStoreAttributes = 0x7;  // non-volatile, boot-service and runtime access

// Offsets of the questions in the buffer store.
enum : UINT16 {
  OffsetCheckBox = 0,
  OffsetOneOf = 1,
  OffsetNumeric = 2,       // 2 bytes
  OffsetString = 4,        // 2 to 8 characters: 16 bytes
  OffsetOrderedList = 20,  // 3 one-byte entries
  OffsetHidden = 23,
  OffsetGreyed = 24,
};

enum : UINT16 { StartLabel = 0x1000, SubStartLabel = 0x2000, EndLabel = 0xFFFF };

namespace H = HiiPackage;

// clang-format off
inline constexpr auto Forms = H::FormPackage(H::FormSet(
    FormSetGuid, STR_FORM_SET_TITLE, STR_FORM_SET_HELP, ClassGuids,
    H::DefaultStore(STR_DEFAULT_STANDARD, EFI_HII_DEFAULT_CLASS_STANDARD),
    H::DefaultStore(STR_DEFAULT_MANUFACTURING, EFI_HII_DEFAULT_CLASS_MANUFACTURING),
    H::VarStore(FormSetGuid, BufferStoreId, BufferStoreSize, "TestData"),
    H::VarStoreEfi(EfiStoreGuid, EfiStoreId, EfiStoreAttributes, 1, "TestVar"),
    H::Form(MainFormId, STR_MAIN_TITLE,
            H::Subtitle(STR_SUBTITLE),
            H::Text(STR_TEXT, STR_HELP, STR_TEXT_TWO),
            H::Goto(SubFormId, {.Id = QuestionGotoSub, .Prompt = STR_GOTO_SUB, .Help = STR_HELP}),
            H::GotoFormSet(OtherFormSetGuid, 0, {.Id = QuestionGotoOther, .Prompt = STR_GOTO_OTHER, .Help = STR_HELP}),
            H::Action({.Id = QuestionAction, .Prompt = STR_ACTION, .Help = STR_HELP, .Flags = EFI_IFR_FLAG_CALLBACK}),
            H::CheckBox({.Id = QuestionCheckBox, .Prompt = STR_CHECKBOX, .Help = STR_HELP, .VarStore = BufferStoreId,
                         .Offset = OffsetCheckBox},
                        EFI_IFR_CHECKBOX_DEFAULT,
                        H::Default<UINT8>(EFI_HII_DEFAULT_CLASS_STANDARD, 1),
                        H::Default<UINT8>(EFI_HII_DEFAULT_CLASS_MANUFACTURING, 0)),
            H::OneOf<UINT8>({.Id = QuestionOneOf, .Prompt = STR_ONE_OF, .Help = STR_HELP, .VarStore = BufferStoreId,
                             .Offset = OffsetOneOf, .Flags = EFI_IFR_FLAG_CALLBACK},
                            EFI_IFR_DISPLAY_UINT_DEC,
                            H::Option<UINT8>(STR_OPTION_ONE, EFI_IFR_OPTION_DEFAULT, 1),
                            H::Option<UINT8>(STR_OPTION_TWO, EFI_IFR_OPTION_DEFAULT_MFG, 2),
                            H::Option<UINT8>(STR_OPTION_THREE, 0, 3)),
            H::Numeric<UINT16>({.Id = QuestionNumeric, .Prompt = STR_NUMERIC, .Help = STR_HELP,
                                .VarStore = BufferStoreId, .Offset = OffsetNumeric},
                               EFI_IFR_DISPLAY_UINT_DEC, 0, 600, 1,
                               H::Default<UINT16>(EFI_HII_DEFAULT_CLASS_STANDARD, 5)),
            H::String({.Id = QuestionString, .Prompt = STR_STRING, .Help = STR_HELP, .VarStore = BufferStoreId,
                       .Offset = OffsetString},
                      2, 8, 0),
            H::OrderedList({.Id = QuestionOrderedList, .Prompt = STR_ORDERED_LIST, .Help = STR_HELP,
                            .VarStore = BufferStoreId, .Offset = OffsetOrderedList},
                           3, 0,
                           H::Option<UINT8>(STR_OPTION_ONE, 0, 1),
                           H::Option<UINT8>(STR_OPTION_TWO, 0, 2),
                           H::Option<UINT8>(STR_OPTION_THREE, 0, 3)),
            // Always hidden: a constant condition.
            H::SuppressIf(H::True(),
                          H::CheckBox({.Id = QuestionHidden, .Prompt = STR_HIDDEN, .Help = STR_HELP,
                                       .VarStore = BufferStoreId, .Offset = OffsetHidden},
                                      0)),
            // Greyed out while the checkbox is clear, or while the one-of is 3.
            H::GrayOutIf(H::Or(H::EqIdVal(QuestionCheckBox, 0),
                               H::Equal(H::QuestionRef1(QuestionOneOf), H::Uint8(3))),
                         H::CheckBox({.Id = QuestionGreyed, .Prompt = STR_GREYED, .Help = STR_HELP,
                                      .VarStore = BufferStoreId, .Offset = OffsetGreyed},
                                     0)),
            // Hidden while the one-of is 2 or 3 and the numeric differs from the checkbox.
            H::SuppressIf(H::And(H::EqIdValList(QuestionOneOf, {2, 3}),
                                 H::Not(H::EqIdId(QuestionNumeric, QuestionCheckBox))),
                          H::Text(STR_HIDDEN)),
            H::Label(StartLabel),
            H::Text(STR_BETWEEN_LABELS),
            H::Label(EndLabel)),
    H::Form(SubFormId, STR_SUB_TITLE,
            H::Banner(STR_BANNER_LEFT, 4, IFR_VENDOR_BANNER_ALIGN_LEFT),
            H::Banner(STR_BANNER_RIGHT, 4, IFR_VENDOR_BANNER_ALIGN_RIGHT),
            H::CheckBox({.Id = QuestionEfiCheckBox, .Prompt = STR_EFI_CHECKBOX, .Help = STR_HELP,
                         .VarStore = EfiStoreId, .Offset = 0},
                        0),
            H::Label(SubStartLabel),
            H::Label(EndLabel)),
    H::Form(EmptyFormId, STR_EMPTY_TITLE, H::Label(StartLabel), H::Label(EndLabel))));
// clang-format on

inline constexpr H::StringEntry EnglishStrings[] = {
    {STR_LANGUAGE_NAME, u"English"},
    {STR_FORM_SET_TITLE, u"Test Form Set"},
    {STR_FORM_SET_HELP, u"Exercises every opcode"},
    {STR_MAIN_TITLE, u"Main"},
    {STR_SUB_TITLE, u"Sub"},
    {STR_SUBTITLE, u"Settings"},
    {STR_TEXT, u"Text"},
    {STR_TEXT_TWO, u"Second text"},
    {STR_GOTO_SUB, u"Go to sub form"},
    {STR_GOTO_OTHER, u"Go to other form set"},
    {STR_ACTION, u"Do it"},
    {STR_CHECKBOX, u"Enabled"},
    {STR_ONE_OF, u"Choice"},
    {STR_OPTION_ONE, u"One"},
    {STR_OPTION_TWO, u"Two"},
    {STR_OPTION_THREE, u"Three"},
    {STR_NUMERIC, u"Time-out"},
    {STR_STRING, u"Name"},
    {STR_ORDERED_LIST, u"Order"},
    {STR_HIDDEN, u"Hidden"},
    {STR_GREYED, u"Greyed"},
    {STR_BETWEEN_LABELS, u"Between labels"},
    {STR_BANNER_LEFT, u"Left"},
    {STR_BANNER_RIGHT, u"Right"},
    {STR_EFI_CHECKBOX, u"Variable flag"},
    {STR_DEFAULT_STANDARD, u"Standard"},
    {STR_DEFAULT_MANUFACTURING, u"Manufacturing"},
    {STR_HELP, u"Help"},
    {STR_AFTER_GAP, u"After the gap"},
    {STR_EMPTY_TITLE, u"Empty"},
};

inline constexpr H::StringEntry FrenchStrings[] = {
    {STR_LANGUAGE_NAME, u"Fran\u00e7ais"},
    {STR_FORM_SET_TITLE, u"Formulaire d'essai"},
    {STR_FORM_SET_HELP, u"Essaie chaque code"},
    {STR_MAIN_TITLE, u"Principal"},
    {STR_SUB_TITLE, u"Secondaire"},
    {STR_SUBTITLE, u"R\u00e9glages"},
    {STR_TEXT, u"Texte"},
    {STR_TEXT_TWO, u"Second texte"},
    {STR_GOTO_SUB, u"Vers le formulaire secondaire"},
    {STR_GOTO_OTHER, u"Vers un autre ensemble"},
    {STR_ACTION, u"Faire"},
    {STR_CHECKBOX, u"Activ\u00e9"},
    {STR_ONE_OF, u"Choix"},
    {STR_OPTION_ONE, u"Un"},
    {STR_OPTION_TWO, u"Deux"},
    {STR_OPTION_THREE, u"Trois"},
    {STR_NUMERIC, u"D\u00e9lai"},
    {STR_STRING, u"Nom"},
    {STR_ORDERED_LIST, u"Ordre"},
    {STR_HIDDEN, u"Cach\u00e9"},
    {STR_GREYED, u"Gris\u00e9"},
    {STR_BETWEEN_LABELS, u"Entre les \u00e9tiquettes"},
    {STR_BANNER_LEFT, u"Gauche"},
    {STR_BANNER_RIGHT, u"Droite"},
    {STR_EFI_CHECKBOX, u"Drapeau de variable"},
    {STR_DEFAULT_STANDARD, u"Standard"},
    {STR_DEFAULT_MANUFACTURING, u"Fabrication"},
    {STR_HELP, u"Aide"},
    {STR_AFTER_GAP, u"Apr\u00e8s le trou"},
    {STR_EMPTY_TITLE, u"Vide"},
};

inline constexpr auto StringsEnglish = HII_STRING_PACKAGE("en-US", EnglishStrings);
inline constexpr auto StringsFrench = HII_STRING_PACKAGE("fr-FR", FrenchStrings);

}  // namespace TestFormSet
