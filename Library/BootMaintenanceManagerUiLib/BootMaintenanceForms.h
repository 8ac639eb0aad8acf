// The boot maintenance form set as the compiler builds it: one buffer store (BmmData, the
// record), the static forms and the empty dynamic ones with their labels, and the strings in
// English and French. Included by the one file that registers the package list.
#pragma once
#include "BootMaintenanceIds.h"
#include "BootMaintenanceManager.h"

#include <Guid/FrontPageClass.h>
#include <Library/HiiPackageBuilder.h>

namespace Bmm {

// The form set op code carries these class GUIDs, and a front page can use them to pick the form
// sets it lists, so removing the entry can hide the manager from such a page even though its
// package list is still installed. The op code counts its class GUIDs in two bits, which leaves
// room for three at most.
constexpr EFI_GUID FormSetClasses[] = {FRONT_PAGE_CLASS_GUID};

namespace H = HiiPackage;

// A form whose questions are all made at run time: its start label and the end label.
constexpr auto DynamicForm(EFI_FORM_ID Id, EFI_STRING_ID Title) {
  // The start label takes the form's own id, so one number serves as form id, label and, for a
  // page opened through FormLink, question id. The handler for FormBootOrder can therefore pass
  // the QuestionId it received straight to BmmUpdatePageBody as the page to fill. LabelEnd is the
  // same number in every such form, so a label search has to be made within one form. The start
  // label must stay first, because the run-time questions belong between the two.
  return H::Form(Id, Title, H::Label(Id), H::Label(LabelEnd));
}

// A reference whose question id is the id of the form it opens, heard by the callback.
constexpr auto FormLink(EFI_FORM_ID Target, EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  // Using Target as the question id lets the callback tell which page is about to open. For
  // FormBootDelete, Changing receives that same number, BmmPageOfQuestion returns it unchanged,
  // CurrentPageId becomes FormBootDelete and BmmBuildBootDeletePage fills the form. Without the
  // callback flag the browser would go there unannounced and show a dynamic page unfilled.
  // Question ids must be unique in a form set, so a target can have one such link; a second link
  // to the same form needs an id of its own, as the back links have.
  return H::Goto(Target, {.Id = Target, .Prompt = Prompt, .Help = Help, .Flags = EFI_IFR_FLAG_CALLBACK});
}

// Several pages link back to FormMain, so the target's id cannot double as the question id the way
// it does in FormLink. Each caller passes a separate id instead, such as QuestionBackFromBoot or
// QuestionBackFromConsole, and a new page with a back link needs another unused one.
constexpr auto BackToMain(EFI_QUESTION_ID Id) {
  // No callback flag is set here, so the browser follows the link without calling BmmCallback.
  // Changing does not run: CurrentPageId and PreviousPageId keep the values of the last reported
  // move, and the touched marks of the delete pages are not cleared by going back this way. Code
  // that reads the page ids must not take them for the form on screen.
  return H::Goto(FormMain, {.Id = Id, .Prompt = STR_GO_BACK, .Help = STR_GO_BACK_HELP});
}

// A button does nothing by itself; its meaning lies in the case that Changed has for Id.
// QuestionBootCommit, for example, runs BmmCleanBeforeSubmit, clears BootOptionEdited and answers
// with a submit-and-exit request, which makes the browser send the record to BmmRouteConfig. An id
// without a case there leaves the button without effect. The main form also uses one under a
// condition that is always true: it is never drawn, yet it still gives the browser a question to
// report the form open on, and the first such report builds the main page.
constexpr auto CallbackAction(EFI_QUESTION_ID Id, EFI_STRING_ID Prompt) {
  // The callback flag is what makes the browser report the question at all, for a press as well as
  // for the form open. No VarStore is named, so the question owns no byte of the record, and
  // whatever changes there is written by the handler and handed back through HiiSetBrowserValues.
  return H::Action({.Id = Id, .Prompt = Prompt, .Help = STR_NULL_STRING, .Flags = EFI_IFR_FLAG_CALLBACK});
}

// The string questions of a new-option page: a description of 6 to 75 characters and optional
// data of up to 120.
constexpr auto TextQuestion(EFI_QUESTION_ID Id, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINTN Offset, UINT8 Min,
                            UINT8 Max) {
  // VarStore and Offset tie the question to a field of BmmFakeNvData, so typed text lands directly
  // in the browser's copy of the record. The op code stores the offset in 16 bits, hence the cast:
  // a field at 0x10000 or beyond would be cut to a wrong place. The field must hold at least Max
  // CHAR16 units, or long text would run into the one after it. The callback flag lets Changed see
  // the edit and set BootOptionEdited or DriverOptionEdited.
  return H::String({.Id = Id,
                    .Prompt = Prompt,
                    .Help = Help,
                    .VarStore = BmmVarStoreId,
                    .Offset = static_cast<UINT16>(Offset),
                    .Flags = EFI_IFR_FLAG_CALLBACK},
                   Min, Max, 0);
}

// The boot and the driver page share this lower limit. STR_DESCRIPTION_HELP spells out the 6 in
// English and in French, so a change here has to be made in both texts too.
constexpr UINT8 DescriptionMinLength = 6;
// The limit counts characters, not bytes: 75 CHAR16 units take 150 bytes, which BootDescription
// and DriverDescription must both be able to hold. The help text names this number as well, in
// both languages. The type caps it at 255, the most the string op code's one-byte maximum can
// express.
constexpr UINT8 DescriptionMaxLength = 75;
// At two bytes a character this is up to 240 bytes in BootOptData or DriverOptData. Both questions
// pair it with a minimum of 0, so the text may be left out or emptied again. The help text does
// not quote the limit, so raising it concerns only the two fields and the 255 that fit in the
// type.
constexpr UINT8 OptionalDataMaxLength = 120;

// clang-format off
constexpr auto Forms = H::FormPackage(H::FormSet(
    BmmFormSetGuid, STR_FORM_SET_TITLE, STR_FORM_SET_HELP, FormSetClasses,
    H::VarStore(BmmFormSetGuid, BmmVarStoreId, sizeof(BmmFakeNvData), "BmmData"),
    // The main page: a hidden action that hears the form open, then the run-time part.
    H::Form(FormMain, STR_FORM_SET_TITLE,
            H::SuppressIf(H::True(), CallbackAction(QuestionMainFormOpen, STR_NULL_STRING)),
            H::Label(LabelMainStart),
            H::Label(LabelMainEnd)),
    H::Form(FormBoot, STR_FORM_BOOT_TITLE,
            BackToMain(QuestionBackFromBoot),
            H::Subtitle(STR_NULL_STRING),
            // Adding goes through the file explorer; the page stays where it is afterwards.
            H::Goto(FormBoot, {.Id = FormBootAdd, .Prompt = STR_BOOT_ADD, .Help = STR_BOOT_ADD_HELP,
                               .Flags = EFI_IFR_FLAG_CALLBACK}),
            FormLink(FormBootDelete, STR_BOOT_DELETE, STR_BOOT_DELETE_HELP),
            FormLink(FormBootOrder, STR_BOOT_ORDER, STR_BOOT_ORDER_HELP)),
    H::Form(FormDriver, STR_FORM_DRIVER_TITLE,
            BackToMain(QuestionBackFromDriver),
            H::Subtitle(STR_NULL_STRING),
            FormLink(FormDriverAdd, STR_DRIVER_ADD, STR_DRIVER_HELP),
            FormLink(FormDriverDelete, STR_DRIVER_DELETE, STR_DRIVER_HELP),
            FormLink(FormDriverOrder, STR_DRIVER_ORDER, STR_DRIVER_HELP)),
    H::Form(FormDriverAdd, STR_DRIVER_ADD,
            BackToMain(QuestionBackFromDriverAdd),
            H::Subtitle(STR_NULL_STRING),
            H::Goto(FormDriver, {.Id = FormDriverAddFile, .Prompt = STR_DRIVER_ADD_FILE, .Help = STR_DRIVER_HELP,
                                 .Flags = EFI_IFR_FLAG_CALLBACK})),
    H::Form(FormBootAdd, STR_BOOT_ADD_FORM_TITLE,
            H::Label(FormBootAdd),
            H::Label(LabelEnd),
            TextQuestion(QuestionBootDescription, STR_DESCRIPTION, STR_DESCRIPTION_HELP,
                         OFFSET_OF(BmmFakeNvData, BootDescription), DescriptionMinLength, DescriptionMaxLength),
            TextQuestion(QuestionBootOptionalData, STR_OPTIONAL_DATA, STR_OPTIONAL_DATA_HELP,
                         OFFSET_OF(BmmFakeNvData, BootOptData), 0, OptionalDataMaxLength),
            H::Subtitle(STR_NULL_STRING),
            CallbackAction(QuestionBootCommit, STR_COMMIT_CHANGES),
            CallbackAction(QuestionBootDiscard, STR_DISCARD_CHANGES)),
    H::Form(FormDriverAddFile, STR_DRIVER_ADD_FORM_TITLE,
            H::Label(FormDriverAddFile),
            H::Label(LabelEnd),
            TextQuestion(QuestionDriverDescription, STR_DESCRIPTION, STR_DESCRIPTION_HELP,
                         OFFSET_OF(BmmFakeNvData, DriverDescription), DescriptionMinLength, DescriptionMaxLength),
            TextQuestion(QuestionDriverOptionalData, STR_OPTIONAL_DATA, STR_OPTIONAL_DATA_HELP,
                         OFFSET_OF(BmmFakeNvData, DriverOptData), 0, OptionalDataMaxLength),
            H::CheckBox({.Id = QuestionDriverReconnect, .Prompt = STR_RECONNECT, .Help = STR_RECONNECT_HELP,
                         .VarStore = BmmVarStoreId, .Offset = OFFSET_OF(BmmFakeNvData, DriverReconnect)},
                        EFI_IFR_CHECKBOX_DEFAULT),
            H::Subtitle(STR_NULL_STRING),
            CallbackAction(QuestionDriverCommit, STR_COMMIT_CHANGES),
            CallbackAction(QuestionDriverDiscard, STR_DISCARD_CHANGES)),
    DynamicForm(FormBootDelete, STR_BOOT_DELETE),
    DynamicForm(FormBootOrder, STR_BOOT_ORDER),
    DynamicForm(FormDriverDelete, STR_DRIVER_DELETE),
    DynamicForm(FormDriverOrder, STR_DRIVER_ORDER),
    H::Form(FormConsole, STR_FORM_CONSOLE_TITLE,
            BackToMain(QuestionBackFromConsole),
            H::Subtitle(STR_NULL_STRING),
            FormLink(FormConsoleIn, STR_CONSOLE_IN, STR_CONSOLE_HELP),
            FormLink(FormConsoleOut, STR_CONSOLE_OUT, STR_CONSOLE_HELP),
            FormLink(FormConsoleErr, STR_CONSOLE_ERR, STR_CONSOLE_HELP),
            FormLink(FormConsoleMode, STR_CONSOLE_MODE, STR_CONSOLE_HELP),
            FormLink(FormComList, STR_COM_LIST, STR_CONSOLE_HELP)),
    DynamicForm(FormConsoleIn, STR_CONSOLE_IN),
    DynamicForm(FormConsoleOut, STR_CONSOLE_OUT),
    DynamicForm(FormConsoleErr, STR_CONSOLE_ERR),
    DynamicForm(FormConsoleMode, STR_CONSOLE_MODE),
    DynamicForm(FormComList, STR_COM_LIST),
    DynamicForm(FormComAttributes, STR_COM_ATTRIBUTES),
    // Forms no page leads to and no builder fills.
    DynamicForm(FormUnused100C, STR_UNUSED_FORM_TITLE),
    DynamicForm(FormUnused100D, STR_UNUSED_FORM_TITLE),
    DynamicForm(FormUnused100F, STR_UNUSED_FORM_TITLE),
    DynamicForm(FormUnused1010, STR_UNUSED_FORM_TITLE)));
// clang-format on

constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// clang-format off
constexpr H::StringRow<2> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_NULL_STRING, {u"", u""}},
    {STR_NONE, {u"NONE", u"AUCUN"}},
    {STR_MISSING_STRING, {u"Missing String", u"Cha\u00eene manquante"}},
    {STR_FORM_SET_TITLE, {u"Boot Maintenance Manager", u"Maintenance du d\u00e9marrage"}},
    {STR_FORM_BOOT_TITLE, {u"Boot Options", u"Options de d\u00e9marrage"}},
    {STR_FORM_SET_HELP, {u"This selection will take you to the Boot Maintenance Manager",
                         u"Cette s\u00e9lection m\u00e8ne \u00e0 la maintenance du d\u00e9marrage"}},
    {STR_FORM_BOOT_HELP, {u"Modify system boot options", u"Modifier les options de d\u00e9marrage"}},
    {STR_FORM_DRIVER_TITLE, {u"Driver Options", u"Options des pilotes"}},
    {STR_FORM_DRIVER_HELP, {u"Modify boot driver options", u"Modifier les options des pilotes"}},
    {STR_GO_BACK, {u"Go Back To Main Page", u"Retour \u00e0 la page principale"}},
    {STR_BOOT_ADD, {u"Add Boot Option", u"Ajouter une option de d\u00e9marrage"}},
    {STR_BOOT_ADD_HELP, {u"Add an EFI application or a removable file system as a boot option",
                         u"Ajouter une application EFI ou un support amovible comme option de d\u00e9marrage"}},
    {STR_BOOT_DELETE, {u"Delete Boot Option", u"Supprimer une option de d\u00e9marrage"}},
    {STR_BOOT_DELETE_HELP, {u"Delete boot options", u"Supprimer des options de d\u00e9marrage"}},
    {STR_BOOT_ORDER, {u"Change Boot Order", u"Changer l'ordre de d\u00e9marrage"}},
    {STR_BOOT_ORDER_HELP, {u"Change the order of the boot options",
                           u"Changer l'ordre des options de d\u00e9marrage"}},
    {STR_DRIVER_ADD, {u"Add Driver Option", u"Ajouter une option de pilote"}},
    {STR_DRIVER_DELETE, {u"Delete Driver Option", u"Supprimer une option de pilote"}},
    {STR_DRIVER_ORDER, {u"Change Driver Order", u"Changer l'ordre des pilotes"}},
    {STR_FORM_CONSOLE_TITLE, {u"Console Options", u"Options de console"}},
    {STR_FORM_CONSOLE_HELP, {u"Modify console options", u"Modifier les options de console"}},
    {STR_DRIVER_ADD_FILE, {u"Add Driver Option Using File", u"Ajouter un pilote depuis un fichier"}},
    {STR_BOOT_ADD_FORM_TITLE, {u"Modify Boot Option Description",
                               u"Description de l'option de d\u00e9marrage"}},
    {STR_DRIVER_ADD_FORM_TITLE, {u"Modify Driver Option Description", u"Description de l'option de pilote"}},
    {STR_DESCRIPTION, {u"Input the description", u"Saisir la description"}},
    {STR_OPTIONAL_DATA, {u"Input Optional Data", u"Donn\u00e9es facultatives"}},
    {STR_RECONNECT, {u"Load Option Reconnect", u"Reconnexion au chargement"}},
    {STR_CONSOLE_IN, {u"Console Input Device Select", u"Entr\u00e9e de la console"}},
    {STR_CONSOLE_OUT, {u"Console Output Device Select", u"Sortie de la console"}},
    {STR_CONSOLE_ERR, {u"Console Standard Error Device Select", u"Sortie d'erreur de la console"}},
    {STR_CONSOLE_MODE, {u"Console Output Mode Select", u"Mode de sortie de la console"}},
    {STR_COM_LIST, {u"COM Attribute Setup Page", u"Attributs des ports COM"}},
    {STR_COM_ATTRIBUTES, {u"Set COM Attributes", u"R\u00e9glage du port COM"}},
    {STR_GO_BACK_HELP, {u"Go back to the main page", u"Revenir \u00e0 la page principale"}},
    {STR_DESCRIPTION_HELP, {u"The name the option is listed under (6 to 75 characters)",
                            u"Le nom affich\u00e9 pour l'option (6 \u00e0 75 caract\u00e8res)"}},
    {STR_TIMEOUT, {u"Auto Boot Time-out", u"D\u00e9lai avant d\u00e9marrage"}},
    {STR_TIMEOUT_HELP, {u"Range: 0 to 65535 seconds; 65535 waits for a key",
                        u"De 0 \u00e0 65535 secondes ; 65535 attend une touche"}},
    {STR_BOOT_NEXT, {u"Boot Next Value", u"Prochain d\u00e9marrage"}},
    {STR_BOOT_NEXT_HELP, {u"The next boot uses this boot option once",
                          u"Le prochain d\u00e9marrage utilise une fois cette option"}},
    {STR_OPTIONAL_DATA_HELP, {u"Data handed to the loaded image", u"Donn\u00e9es transmises \u00e0 l'image"}},
    {STR_RECONNECT_HELP, {u"Reconnect every controller after the driver has loaded",
                          u"Reconnecter les contr\u00f4leurs apr\u00e8s le chargement du pilote"}},
    {STR_COMMIT_CHANGES, {u"Commit Changes and Exit", u"Valider et quitter"}},
    {STR_DISCARD_CHANGES, {u"Discard Changes and Exit", u"Abandonner et quitter"}},
    {STR_SET_CONSOLE_MODE, {u"Set Console Output Mode", u"Mode de sortie de la console"}},
    {STR_DRIVER_HELP, {u"Add, delete or reorder driver options",
                       u"Ajouter, supprimer ou r\u00e9ordonner les pilotes"}},
    {STR_COM_TERMINAL_TYPE, {u"Set COM Terminal Type", u"Type de terminal"}},
    {STR_COM_FLOW_CONTROL, {u"Set COM Flow Control", u"Contr\u00f4le de flux"}},
    {STR_COM_BAUD_RATE, {u"Set COM Baud Rate", u"D\u00e9bit en bauds"}},
    {STR_COM_DATA_BITS, {u"Set COM Data Bits", u"Bits de donn\u00e9es"}},
    {STR_COM_PARITY, {u"Set COM Parity", u"Parit\u00e9"}},
    {STR_COM_STOP_BITS, {u"Set COM Stop Bits", u"Bits d'arr\u00eat"}},
    {53, {u"115200", u"115200"}},
    {54, {u"57600", u"57600"}},
    {55, {u"38400", u"38400"}},
    {56, {u"19200", u"19200"}},
    {57, {u"9600", u"9600"}},
    {58, {u"7200", u"7200"}},
    {59, {u"4800", u"4800"}},
    {60, {u"3600", u"3600"}},
    {61, {u"2400", u"2400"}},
    {62, {u"2000", u"2000"}},
    {63, {u"1800", u"1800"}},
    {64, {u"1200", u"1200"}},
    {65, {u"600", u"600"}},
    {66, {u"300", u"300"}},
    {67, {u"150", u"150"}},
    {68, {u"134", u"134"}},
    {69, {u"110", u"110"}},
    {70, {u"75", u"75"}},
    {71, {u"50", u"50"}},
    {72, {u"5", u"5"}},
    {73, {u"6", u"6"}},
    {74, {u"7", u"7"}},
    {75, {u"8", u"8"}},
    {76, {u"None", u"Aucune"}},
    {77, {u"Even", u"Paire"}},
    {78, {u"Odd", u"Impaire"}},
    {79, {u"Mark", u"Marque"}},
    {80, {u"Space", u"Espace"}},
    {81, {u"One", u"Un"}},
    {82, {u"One And A Half", u"Un et demi"}},
    {83, {u"Two", u"Deux"}},
    {84, {u"PC_ANSI", u"PC_ANSI"}},
    {85, {u"VT_100", u"VT_100"}},
    {86, {u"VT_100_PLUS", u"VT_100_PLUS"}},
    {87, {u"VT_UTF8", u"VT_UTF8"}},
    {88, {u"TTY_TERM", u"TTY_TERM"}},
    {STR_CONSOLE_HELP, {u"Choose the devices and the text mode of the console",
                        u"Choisir les p\u00e9riph\u00e9riques et le mode texte de la console"}},
    {STR_BOOT_FROM_FILE, {u"Boot From File", u"D\u00e9marrer depuis un fichier"}},
    {STR_BOOT_FROM_FILE_HELP, {u"Boot the system from a file or a device",
                               u"D\u00e9marrer le syst\u00e8me depuis un fichier ou un p\u00e9riph\u00e9rique"}},
    {STR_UNUSED_FORM_TITLE, {u"Boot Maintenance Manager", u"Maintenance du d\u00e9marrage"}},
    {STR_CHANGE_ORDER, {u"Change the order", u"Changer l'ordre"}},
    {STR_FLOW_HARDWARE, {u"Hardware", u"Mat\u00e9riel"}},
    {STR_FLOW_NONE, {u"None", u"Aucun"}},
};
// clang-format on

constexpr auto Strings = H::StringTable<Languages, Rows>();
// Forms refer to their texts by string id only, and the ids are looked up in the package list the
// form belongs to, so both packages have to travel in one list. An id used in Forms therefore
// needs a row in Rows, with its texts in the order of Languages, English before French. The list
// is a compile-time constant with static lifetime, which is why the constexpr module descriptor
// can point at Packages.List and nothing has to allocate or free it.
constexpr auto Packages = H::Packages<Forms, Strings>();

}  // namespace Bmm
