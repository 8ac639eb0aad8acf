// The file explorer: a form set of its own that lists the volumes, opens their directories as
// the user selects them, lists directories first and then the files that pass the caller's
// extension filter, creates files and folders, and hands the device path of the chosen item
// back to the caller of FileExplorerChooseFile.
//
// The menu of the current page is a list of entries, each with a file context. Volume entries
// own their open root directory; the entries read from a directory share that directory's
// handle, which the menu owns. Every page is built afresh between the labels of form 4096 with
// question ids of its own, so a stale id from an earlier page never selects an entry of this one.
#include "FileExplorerNames.h"

#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// ---- Form set and strings -------------------------------------------------------------------

constexpr EFI_GUID FileExplorerFormSetGuid = {
    0xFE561596, 0xE6BF, 0x41A6, {0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0}};
// The application's module GUID names the explorer's vendor device path.
constexpr EFI_GUID FileExplorerModuleGuid = {
    0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};
// Its own GUID as its class keeps the form set off the front page.
constexpr EFI_GUID FileExplorerClasses[] = {FileExplorerFormSetGuid};
constinit EFI_GUID mFormSetGuid = FileExplorerFormSetGuid;

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_NULL_STRING = 2,
  STR_FILE_EXPLORER_TITLE = 3,
  STR_NEW_FILE = 4,
  STR_NEW_FILE_HELP = 5,
  STR_CREATE_FILE_TITLE = 6,
  STR_CREATE_FOLDER_TITLE = 7,
  STR_FILE_NAME = 8,
  STR_FILE_NAME_HELP = 9,
  STR_CREATE_FILE_AND_EXIT = 10,
  STR_DISCARD_FILE_AND_EXIT = 11,
  STR_NEW_FOLDER = 12,
  STR_NEW_FOLDER_HELP = 13,
  STR_FOLDER_NAME = 14,
  STR_FOLDER_NAME_HELP = 15,
  STR_CREATE_FOLDER_AND_EXIT = 16,
  STR_DISCARD_FOLDER_AND_EXIT = 17,
};

constexpr EFI_FORM_ID FormFileExplorer = 4096;
constexpr EFI_FORM_ID FormNewFile = 8192;
constexpr EFI_FORM_ID FormNewFolder = 12288;

constexpr EFI_QUESTION_ID KeyNewFileName = 0x2001;
constexpr EFI_QUESTION_ID KeyCreateFile = 0x2002;
constexpr EFI_QUESTION_ID KeyDiscardFile = 0x2003;
constexpr EFI_QUESTION_ID KeyNewFolderName = 0x3001;
constexpr EFI_QUESTION_ID KeyCreateFolder = 0x3002;
constexpr EFI_QUESTION_ID KeyDiscardFolder = 0x3003;
// Bit 15 marks the question of a menu entry.
constexpr EFI_QUESTION_ID EntryQuestionFlag = 0x8000;
constexpr UINT16 EntryQuestionMask = 0x7FFF;
// The question-id base grows by this much with every page, so each level has fresh ids.
constexpr UINT16 QuestionBaseStep = 200;
// A page lists at most this many entries: their ids then never reach the ids of the page
// before, however far the base has moved.
constexpr UINTN MaxPageEntries = EntryQuestionMask + 1 - QuestionBaseStep;
constexpr EFI_QUESTION_ID FirstNewFileQuestion = 0x5000;
constexpr EFI_QUESTION_ID FirstNewFolderQuestion = 0x6000;

constexpr UINT16 LabelFileExplorerStart = 0x1000;
constexpr UINT16 LabelEnd = 0xFFFF;

// The longest name the create pages accept, in characters; the name buffers also hold its
// terminator, so a name of the longest length is kept whole.
constexpr UINT8 MaxNewNameLength = 20;
constexpr UINT8 MinNewNameLength = 2;

namespace H = HiiPackage;

// clang-format off
constexpr auto mForms = H::FormPackage(H::FormSet(
    FileExplorerFormSetGuid, STR_FILE_EXPLORER_TITLE, STR_NULL_STRING, FileExplorerClasses,
    H::Form(FormFileExplorer, STR_FILE_EXPLORER_TITLE,
            H::Label(LabelFileExplorerStart),
            H::Label(LabelEnd)),
    H::Form(FormNewFile, STR_CREATE_FILE_TITLE,
            H::String({.Id = KeyNewFileName, .Prompt = STR_FILE_NAME, .Help = STR_FILE_NAME_HELP,
                       .Flags = EFI_IFR_FLAG_CALLBACK},
                      MinNewNameLength, MaxNewNameLength, 0),
            H::Subtitle(STR_NULL_STRING),
            H::Action({.Id = KeyCreateFile, .Prompt = STR_CREATE_FILE_AND_EXIT, .Help = STR_NULL_STRING,
                       .Flags = EFI_IFR_FLAG_CALLBACK}),
            H::Action({.Id = KeyDiscardFile, .Prompt = STR_DISCARD_FILE_AND_EXIT, .Help = STR_NULL_STRING,
                       .Flags = EFI_IFR_FLAG_CALLBACK})),
    H::Form(FormNewFolder, STR_CREATE_FOLDER_TITLE,
            H::String({.Id = KeyNewFolderName, .Prompt = STR_FOLDER_NAME, .Help = STR_FOLDER_NAME_HELP,
                       .Flags = EFI_IFR_FLAG_CALLBACK},
                      MinNewNameLength, MaxNewNameLength, 0),
            H::Subtitle(STR_NULL_STRING),
            H::Action({.Id = KeyCreateFolder, .Prompt = STR_CREATE_FOLDER_AND_EXIT, .Help = STR_NULL_STRING,
                       .Flags = EFI_IFR_FLAG_CALLBACK}),
            H::Action({.Id = KeyDiscardFolder, .Prompt = STR_DISCARD_FOLDER_AND_EXIT, .Help = STR_NULL_STRING,
                       .Flags = EFI_IFR_FLAG_CALLBACK}))));
// clang-format on

constexpr const CHAR8 *mLanguages[] = {"en-US", "fr-FR"};

// The two languages differ only in the language's own name.
// clang-format off
constexpr H::StringRow<2> mRows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_NULL_STRING, {u" ", u" "}},
    {STR_FILE_EXPLORER_TITLE, {u"File Explorer", u"File Explorer"}},
    {STR_NEW_FILE, {u"***NEW FILE***", u"***NEW FILE***"}},
    {STR_NEW_FILE_HELP,
     {u"This menu used to create a new file in current directory, jump to next page to name the new file",
      u"This menu used to create a new file in current directory, jump to next page to name the new file"}},
    {STR_CREATE_FILE_TITLE, {u"Create a new file", u"Create a new file"}},
    {STR_CREATE_FOLDER_TITLE, {u"Create a new folder", u"Create a new folder"}},
    {STR_FILE_NAME, {u"File Name", u"File Name"}},
    {STR_FILE_NAME_HELP, {u"Please input a name for the new file", u"Please input a name for the new file"}},
    {STR_CREATE_FILE_AND_EXIT, {u"Create File and Exit", u"Create File and Exit"}},
    {STR_DISCARD_FILE_AND_EXIT, {u"Discard Create and Exit", u"Discard Create and Exit"}},
    {STR_NEW_FOLDER, {u"***NEW FOLDER***", u"***NEW FOLDER***"}},
    {STR_NEW_FOLDER_HELP,
     {u"This menu used to create a new folder in current directory, jump to next page to name the new folder",
      u"This menu used to create a new folder in current directory, jump to next page to name the new folder"}},
    {STR_FOLDER_NAME, {u"Folder Name", u"Folder Name"}},
    {STR_FOLDER_NAME_HELP, {u"Please input a name for the new folder", u"Please input a name for the new folder"}},
    {STR_CREATE_FOLDER_AND_EXIT, {u"Create Folder and Exit", u"Create Folder and Exit"}},
    {STR_DISCARD_FOLDER_AND_EXIT, {u"Discard Create and Exit", u"Discard Create and Exit"}},
};
// clang-format on
constexpr auto mStrings = H::StringTable<mLanguages, mRows>();
constexpr auto mPackages = H::Packages<mForms, mStrings>();

// ---- Menu -----------------------------------------------------------------------------------

constexpr UINTN FileExplorerSignature = SIGNATURE_32('f', 'e', 'c', 'k');
constexpr UINTN MenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
constexpr UINTN MenuEntrySignature = SIGNATURE_32('e', 'n', 't', 'r');

// Size of a volume entry's text, in bytes.
constexpr UINTN VolumeTextSize = 480;
// Size of the buffer one directory item is read into, in bytes (a name of 512 characters).
constexpr UINTN DirectoryItemSize = 1112;

// What an entry leads to.
struct FileContext {
  EFI_HANDLE DeviceHandle;
  // The device path of the item, owned.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  // A volume's own root (owned), or the directory the item was read from (the menu's).
  EFI_FILE_HANDLE FileHandle;
  // The path from the volume root, owned; "\" for a volume.
  CHAR16 *FileName;
  BOOLEAN IsRoot;
  BOOLEAN IsDir;
};

struct FileExplorerMenuEntry {
  UINTN Signature;
  LIST_ENTRY Link;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  FileContext *VariableContext;
};

struct FileExplorerMenu {
  UINTN Signature;
  LIST_ENTRY Head;
  UINTN MenuNumber;
  // The directory the entries were read from, owned; null for the volume list.
  EFI_FILE_HANDLE Directory;
};

struct FileExplorerPrivate : MenuModule {
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser2;
  FileExplorerMenu FsOptionMenu;
  CHAR16 *FileType;
  CHOOSE_HANDLER ChooseHandler;
  EFI_DEVICE_PATH_PROTOCOL *RetDevicePath;
  // The directory the page lists (owned), where new files and folders go; null on the volume
  // list and for a directory that could not be opened.
  EFI_DEVICE_PATH_PROTOCOL *DirectoryPath;
  OpCodeHandle *StartOpCodes;
  OpCodeHandle *EndOpCodes;
  CHAR16 NewFileName[MaxNewNameLength + 1];
  CHAR16 NewFolderName[MaxNewNameLength + 1];
  UINT16 QuestionBase;
  EFI_QUESTION_ID NewFileQuestionId;
  EFI_QUESTION_ID NewFolderQuestionId;
  // Set while a caller waits in FileExplorerChooseFile.
  BOOLEAN Choosing;
};

EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest);

constexpr MenuModuleDescriptor mFileExplorer = {
    .Signature = FileExplorerSignature,
    .FormSetGuid = FileExplorerFormSetGuid,
    .DevicePathGuid = {},
    .Packages = mPackages.List,
    .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                     .RouteConfig = MenuStorelessRouteConfig,
                     .Callback = FileExplorerCallback},
};

constinit FileExplorerPrivate gFileExplorerPrivate = {
    MenuModuleRecord(mFileExplorer),
    /*FormBrowser2=*/nullptr,
    /*FsOptionMenu=*/{MenuSignature, {nullptr, nullptr}, 0, nullptr},
    /*FileType=*/nullptr,
    /*ChooseHandler=*/nullptr,
    /*RetDevicePath=*/nullptr,
    /*DirectoryPath=*/nullptr,
    /*StartOpCodes=*/nullptr,
    /*EndOpCodes=*/nullptr,
    /*NewFileName=*/{},
    /*NewFolderName=*/{},
    /*QuestionBase=*/0,
    /*NewFileQuestionId=*/FirstNewFileQuestion,
    /*NewFolderQuestionId=*/FirstNewFolderQuestion,
    /*Choosing=*/FALSE,
};

FileExplorerMenuEntry *EntryOfLink(LIST_ENTRY *Link) {
  // Link is the Link field of an entry (standard layout): step back to its start.
  auto *Entry =
      reinterpret_cast<FileExplorerMenuEntry *>(reinterpret_cast<UINTN>(Link) - OFFSET_OF(FileExplorerMenuEntry, Link));
  ASSERT(Entry->Signature == MenuEntrySignature);
  return Entry;
}

// A new entry with an empty context; null when memory runs out.
FileExplorerMenuEntry *CreateMenuEntry() {
  PoolPtr<FileExplorerMenuEntry> Entry = PoolPtr<FileExplorerMenuEntry>::AllocateZero(1);
  if (!Entry) return nullptr;
  Entry->VariableContext = static_cast<FileContext *>(AllocateZeroPool(sizeof(FileContext)));
  if (Entry->VariableContext == nullptr) return nullptr;
  Entry->Signature = MenuEntrySignature;
  return Entry.Release();
}

// Frees an entry that is in no list: a volume's root is closed; the directory of an entry read
// from one belongs to the menu.
VOID DestroyMenuEntry(FileExplorerMenuEntry *Entry) {
  FileContext *Context = Entry->VariableContext;
  if (Context->IsRoot && Context->FileHandle != nullptr) Context->FileHandle->Close(Context->FileHandle);
  if (Context->DevicePath != nullptr) FreePool(Context->DevicePath);
  if (Context->FileName != nullptr) FreePool(Context->FileName);
  FreePool(Context);
  if (Entry->DisplayString != nullptr) FreePool(Entry->DisplayString);
  if (Entry->HelpString != nullptr) FreePool(Entry->HelpString);
  FreePool(Entry);
}

VOID AppendMenuEntry(FileExplorerMenu &Menu, FileExplorerMenuEntry *Entry) {
  InsertTailList(&Menu.Head, &Entry->Link);
  Menu.MenuNumber++;
}

VOID FreeMenu(FileExplorerMenu &Menu) {
  while (!IsListEmpty(&Menu.Head)) {
    LIST_ENTRY *Link = GetFirstNode(&Menu.Head);
    RemoveEntryList(Link);
    DestroyMenuEntry(EntryOfLink(Link));
  }
  Menu.MenuNumber = 0;
  if (Menu.Directory != nullptr) {
    Menu.Directory->Close(Menu.Directory);
    Menu.Directory = nullptr;
  }
}

// The entry at Position of the current page, or null.
FileExplorerMenuEntry *MenuEntryAt(FileExplorerMenu &Menu, UINTN Position) {
  if (Position >= Menu.MenuNumber) return nullptr;
  LIST_ENTRY *Link = GetFirstNode(&Menu.Head);
  for (UINTN Index = 0; Index < Position; Index++) Link = GetNextNode(&Menu.Head, Link);
  return EntryOfLink(Link);
}

VOID ReplaceDevicePath(EFI_DEVICE_PATH_PROTOCOL *&Target, EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Target != nullptr) FreePool(Target);
  Target = Path;
}

// ---- Volume list ----------------------------------------------------------------------------

// The device path of Handle as text (shortcuts allowed); null without a device path.
CHAR16 *DevicePathTextOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(Handle);
  if (DevicePath == nullptr) return nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText));
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || ToText == nullptr) return nullptr;
  CHAR16 *Text = ToText->ConvertDevicePathToText(DevicePath, FALSE, TRUE);
  ASSERT(Text != NULL);
  return Text;
}

// The volume label of Root as a pool string: the label, "NO VOLUME LABEL" when it is empty,
// "NO FILE SYSTEM INFO" when the volume gives no label information.
CHAR16 *VolumeLabelOf(EFI_FILE_HANDLE Root) {
  UINTN Size = 0;
  PoolPtr<CHAR16> Label;
  EFI_STATUS Status = Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL && Size != 0 && Size < MAX_UINTN - sizeof(CHAR16)) {
    // One character more than the volume asked for, zeroed: the label always ends inside.
    Label = PoolPtr<CHAR16>::AllocateZero(Size / sizeof(CHAR16) + 2);
    ASSERT(Label.Get() != NULL);
    UINTN Asked = Size;
    if (Label && EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, &Asked, Label.Get()))) {
      Label.Reset();
    } else if (Label) {
      Label.Get()[Size / sizeof(CHAR16)] = u'\0';
    }
  }
  CONST CHAR16 *Text = !Label ? u"NO FILE SYSTEM INFO" : (Label.Get()[0] == u'\0' ? u"NO VOLUME LABEL" : Label.Get());
  return static_cast<CHAR16 *>(AllocateCopyPool(StrSize(Text), Text));
}

// One entry per volume whose root opens. EFI_OUT_OF_RESOURCES when memory runs out.
EFI_STATUS ListVolumes(FileExplorerPrivate &Private) {
  FileExplorerMenu &Menu = Private.FsOptionMenu;
  FreeMenu(Menu);
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(
          gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &HandleCount, &Handles))) {
    return EFI_SUCCESS;
  }
  PoolPtr<EFI_HANDLE> HandleBuffer(Handles);
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    FileExplorerMenuEntry *Entry = CreateMenuEntry();
    if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
    FileContext *Context = Entry->VariableContext;
    Context->DeviceHandle = Handles[Index];
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiSimpleFileSystemProtocolGuid,
                                      reinterpret_cast<VOID **>(&FileSystem))) ||
        FileSystem == nullptr || EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Context->FileHandle)) ||
        Context->FileHandle == nullptr) {
      Context->FileHandle = nullptr;
      DestroyMenuEntry(Entry);
      continue;
    }
    Context->IsRoot = TRUE;
    Context->IsDir = TRUE;
    Entry->HelpString = DevicePathTextOf(Handles[Index]);
    Context->FileName = static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"\\"), u"\\"));
    Context->DevicePath = FileDevicePath(Handles[Index], u"\\");
    PoolPtr<CHAR16> Label(VolumeLabelOf(Context->FileHandle));
    Entry->DisplayString = static_cast<CHAR16 *>(AllocateZeroPool(VolumeTextSize));
    ASSERT(Entry->DisplayString != NULL);
    if (Context->FileName == nullptr || Context->DevicePath == nullptr || !Label || Entry->DisplayString == nullptr) {
      DestroyMenuEntry(Entry);
      return EFI_OUT_OF_RESOURCES;
    }
    UnicodeFormat(Entry->DisplayString, VolumeTextSize, u"%s, [%s]", Label.Get(),
                  Entry->HelpString != nullptr ? Entry->HelpString : u"");
    Entry->DisplayStringToken = HiiWriteString(Private.HiiHandle, 0, Entry->DisplayString);
    AppendMenuEntry(Menu, Entry);
  }
  return EFI_SUCCESS;
}

// ---- Page -----------------------------------------------------------------------------------

VOID FreePageOpCodes(FileExplorerPrivate &Private) {
  if (Private.StartOpCodes != nullptr) HiiFreeOpCodes(Private.StartOpCodes);
  if (Private.EndOpCodes != nullptr) HiiFreeOpCodes(Private.EndOpCodes);
  Private.StartOpCodes = nullptr;
  Private.EndOpCodes = nullptr;
}

// The question of the entry at Position on the current page.
EFI_QUESTION_ID EntryQuestionId(UINT16 Base, UINTN Position) {
  return static_cast<EFI_QUESTION_ID>(EntryQuestionFlag | ((Base + Position) & EntryQuestionMask));
}

// Builds the current page into form 4096: the new-file and new-folder entries and an empty line
// on a directory's page, then one goto per volume or directory and one action per file.
EFI_STATUS BuildPage(FileExplorerPrivate &Private) {
  FreePageOpCodes(Private);
  Private.StartOpCodes = HiiAllocateOpCodes();
  Private.EndOpCodes = HiiAllocateOpCodes();
  ASSERT(Private.StartOpCodes != NULL && Private.EndOpCodes != NULL);
  if (Private.StartOpCodes == nullptr || Private.EndOpCodes == nullptr) {
    FreePageOpCodes(Private);
    return EFI_OUT_OF_RESOURCES;
  }
  OpCodeHandle *Start = Private.StartOpCodes;
  HiiEmitLabel(Start, LabelFileExplorerStart);
  HiiEmitLabel(Private.EndOpCodes, LabelEnd);
  Private.QuestionBase = static_cast<UINT16>(Private.QuestionBase + QuestionBaseStep);

  // A directory that opened offers creation even when it holds nothing to list.
  BOOLEAN CreationAdded = FALSE;
  auto AddCreation = [&]() {
    HiiEmitGoto(Start, FormNewFile, STR_NEW_FILE, STR_NEW_FILE_HELP, EFI_IFR_FLAG_CALLBACK,
                Private.NewFileQuestionId++);
    HiiEmitGoto(Start, FormNewFolder, STR_NEW_FOLDER, STR_NEW_FOLDER_HELP, EFI_IFR_FLAG_CALLBACK,
                Private.NewFolderQuestionId++);
    HiiEmitText(Start, STR_NULL_STRING, STR_NULL_STRING, 0);
    CreationAdded = TRUE;
  };
  if (Private.DirectoryPath != nullptr) AddCreation();

  UINTN Position = 0;
  FileExplorerMenu &Menu = Private.FsOptionMenu;
  for (LIST_ENTRY *Link = GetFirstNode(&Menu.Head); !IsNull(&Menu.Head, Link);
       Link = GetNextNode(&Menu.Head, Link), Position++) {
    FileExplorerMenuEntry *Entry = EntryOfLink(Link);
    FileContext *Context = Entry->VariableContext;
    if (!Context->IsRoot && !CreationAdded) AddCreation();
    const EFI_QUESTION_ID Question = EntryQuestionId(Private.QuestionBase, Position);
    if (Context->IsDir) {
      HiiEmitGoto(Start, FormFileExplorer, Entry->DisplayStringToken, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, Question);
    } else {
      HiiEmitAction(Start, Question, Entry->DisplayStringToken, STR_NULL_STRING, EFI_IFR_FLAG_CALLBACK, 0);
    }
  }
  return HiiUpdateFormBetweenLabels(Private.HiiHandle, &mFormSetGuid, FormFileExplorer, Start, Private.EndOpCodes);
}

// ---- Directories ----------------------------------------------------------------------------

// The name of the item read into Info (Size bytes), or null when the record is malformed: too
// short, a name that does not end inside it, an empty name, or one with a path separator (it
// could not be reached as one item of this directory).
CONST CHAR16 *ItemNameOf(CONST EFI_FILE_INFO *Info, UINTN Size) {
  if (Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || Size > DirectoryItemSize) return nullptr;
  const UINTN MaxLength = (Size - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
  const UINTN Length = StrnLenS(Info->FileName, MaxLength);
  if (Length == 0 || Length >= MaxLength) return nullptr;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Info->FileName[Index] == u'\\') return nullptr;
  }
  return Info->FileName;
}

// An entry for the item Name of the directory Parent lists; EFI_OUT_OF_RESOURCES when memory
// runs out.
EFI_STATUS AppendItem(FileExplorerPrivate &Private, CONST FileContext &Parent, EFI_FILE_HANDLE Directory,
                      CONST CHAR16 *Name, BOOLEAN IsDir) {
  FileExplorerMenuEntry *Entry = CreateMenuEntry();
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  FileContext *Context = Entry->VariableContext;
  Context->DeviceHandle = Parent.DeviceHandle;
  Context->FileHandle = Directory;
  Context->IsDir = IsDir;
  Context->FileName = FileExplorerJoinNames(Parent.FileName, Name);
  if (Context->FileName != nullptr) Context->DevicePath = FileDevicePath(Context->DeviceHandle, Context->FileName);
  const UINTN Length = StrLen(Name);
  Entry->DisplayString = static_cast<CHAR16 *>(AllocateZeroPool((Length + 3) * sizeof(CHAR16)));
  if (Context->FileName == nullptr || Context->DevicePath == nullptr || Entry->DisplayString == nullptr) {
    DestroyMenuEntry(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  if (IsDir) {
    UnicodeFormat(Entry->DisplayString, (Length + 3) * sizeof(CHAR16), u"<%s>", Name);
  } else {
    UnicodeCopyS(Entry->DisplayString, Length + 3, Name);
  }
  Entry->DisplayStringToken = HiiWriteString(Private.HiiHandle, 0, Entry->DisplayString);
  AppendMenuEntry(Private.FsOptionMenu, Entry);
  return EFI_SUCCESS;
}

// Reads Directory twice from its start, directories first, then the files that pass the filter.
// A read error or an empty read ends a pass: what was read stays listed.
EFI_STATUS ReadDirectory(FileExplorerPrivate &Private, CONST FileContext &Parent, EFI_FILE_HANDLE Directory) {
  // Room for one more character than a read may fill, zeroed, so a name always ends inside.
  PoolPtr<UINT8> Buffer = PoolPtr<UINT8>::AllocateZero(DirectoryItemSize + sizeof(CHAR16));
  if (!Buffer) return EFI_OUT_OF_RESOURCES;
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.Get());
  for (UINTN Pass = 0; Pass < 2; Pass++) {
    const BOOLEAN DirectoriesPass = Pass == 0;
    if (EFI_ERROR(Directory->SetPosition(Directory, 0))) break;
    while (Private.FsOptionMenu.MenuNumber < MaxPageEntries) {
      UINTN Size = DirectoryItemSize;
      if (EFI_ERROR(Directory->Read(Directory, &Size, Info)) || Size == 0) break;
      CONST CHAR16 *Name = ItemNameOf(Info, Size);
      if (Name == nullptr) continue;
      const BOOLEAN IsDir = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
      if (IsDir != DirectoriesPass) continue;
      if (!IsDir && !FileExplorerNameMatchesFilter(Name, Private.FileType)) continue;
      EFI_STATUS Status = AppendItem(Private, Parent, Directory, Name, IsDir);
      if (EFI_ERROR(Status)) return Status;
    }
  }
  return EFI_SUCCESS;
}

// Replaces the page with the content of the selected volume or directory. A directory that does
// not open gives an empty page; EFI_OUT_OF_RESOURCES when memory runs out (the menu is then
// empty and the page stays as it was).
EFI_STATUS OpenDirectory(FileExplorerPrivate &Private, FileExplorerMenuEntry *Selected) {
  FileExplorerMenu &Menu = Private.FsOptionMenu;
  RemoveEntryList(&Selected->Link);
  Menu.MenuNumber--;
  // The directory the selection was read from serves its open, then goes.
  EFI_FILE_HANDLE Listed = Menu.Directory;
  Menu.Directory = nullptr;
  FreeMenu(Menu);

  FileContext *Context = Selected->VariableContext;
  EFI_FILE_HANDLE Directory = nullptr;
  EFI_STATUS OpenStatus =
      Context->FileHandle->Open(Context->FileHandle, &Directory, Context->FileName, EFI_FILE_MODE_READ, 0);
  if (Listed != nullptr) Listed->Close(Listed);

  EFI_STATUS Status = EFI_SUCCESS;
  ReplaceDevicePath(Private.DirectoryPath, nullptr);
  if (!EFI_ERROR(OpenStatus) && Directory != nullptr) {
    Menu.Directory = Directory;
    Private.DirectoryPath = DuplicateDevicePath(Context->DevicePath);
    Status = Private.DirectoryPath == nullptr ? EFI_OUT_OF_RESOURCES : ReadDirectory(Private, *Context, Directory);
  }
  if (!EFI_ERROR(Status)) {
    Status = BuildPage(Private);
  } else {
    FreeMenu(Menu);
  }
  DestroyMenuEntry(Selected);
  return Status;
}

// Makes the entry of Question the selection: RetDevicePath becomes a copy of its path. Null when
// the question names no entry of this page.
FileExplorerMenuEntry *RecordSelection(FileExplorerPrivate &Private, EFI_QUESTION_ID QuestionId) {
  const UINTN Position =
      static_cast<UINT16>((QuestionId & EntryQuestionMask) - Private.QuestionBase) & EntryQuestionMask;
  FileExplorerMenuEntry *Entry = MenuEntryAt(Private.FsOptionMenu, Position);
  if (Entry == nullptr) return nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Entry->VariableContext->DevicePath);
  if (Copy == nullptr) return nullptr;
  ReplaceDevicePath(Private.RetDevicePath, Copy);
  return Entry;
}

// ---- Creating files and folders -------------------------------------------------------------

// The name a media file-path node carries, or null when the node holds no terminated name.
CONST CHAR16 *FilePathNodeName(CONST EFI_DEVICE_PATH_PROTOCOL *Node) {
  const UINTN Length = DevicePathNodeLength(Node);
  if (Length < SIZE_OF_FILEPATH_DEVICE_PATH + sizeof(CHAR16)) return nullptr;
  // The name follows the 4-byte header; nodes are byte-aligned, so it is read as it lies only
  // after its terminator was found within the node.
  auto *Name = reinterpret_cast<CONST CHAR16 *>(reinterpret_cast<CONST UINT8 *>(Node) + SIZE_OF_FILEPATH_DEVICE_PATH);
  const UINTN MaxLength = (Length - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
  return StrnLenS(Name, MaxLength) < MaxLength ? Name : nullptr;
}

// Creates the file or folder Name in the directory that Directory leads to; on success
// RetDevicePath becomes its path. EFI_UNSUPPORTED for a path whose rest is not file-path nodes;
// the error of locating the file system or of an open.
EFI_STATUS CreateItem(FileExplorerPrivate &Private, CONST EFI_DEVICE_PATH_PROTOCOL *Directory, CONST CHAR16 *Name,
                      BOOLEAN IsDir) {
  if (Directory == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Directory);
  EFI_HANDLE Device = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Device);
  if (EFI_ERROR(Status)) return Status;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) return Status;
  EFI_FILE_HANDLE Parent = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Parent);
  if (EFI_ERROR(Status)) return Status;

  PoolPtr<CHAR16> ParentName(static_cast<CHAR16 *>(AllocateCopyPool(sizeof(u"\\"), u"\\")));
  for (; !EFI_ERROR(Status) && !IsDevicePathEnd(Remaining); Remaining = NextDevicePathNode(Remaining)) {
    CONST CHAR16 *NodeName =
        DevicePathType(Remaining) == MEDIA_DEVICE_PATH && DevicePathSubType(Remaining) == MEDIA_FILEPATH_DP
            ? FilePathNodeName(Remaining)
            : nullptr;
    if (NodeName == nullptr) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    EFI_FILE_HANDLE Next = nullptr;
    Status = Parent->Open(Parent, &Next, const_cast<CHAR16 *>(NodeName), EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) break;
    Parent->Close(Parent);
    Parent = Next;
    // A node name from the root ("\dir") replaces the parent name; a relative one is joined.
    ParentName.Reset(NodeName[0] == u'\\' ? static_cast<CHAR16 *>(AllocateCopyPool(StrSize(NodeName), NodeName))
                                          : (ParentName ? FileExplorerJoinNames(ParentName.Get(), NodeName) : nullptr));
  }
  PoolPtr<CHAR16> FullName(ParentName ? FileExplorerJoinNames(ParentName.Get(), Name) : nullptr);
  if (!EFI_ERROR(Status) && !FullName) Status = EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(Status)) {
    EFI_FILE_HANDLE Created = nullptr;
    Status =
        Parent->Open(Parent, &Created, FullName.Get(), EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                     IsDir ? EFI_FILE_DIRECTORY : 0);
    if (!EFI_ERROR(Status)) Created->Close(Created);
  }
  Parent->Close(Parent);
  if (EFI_ERROR(Status)) return Status;
  EFI_DEVICE_PATH_PROTOCOL *Path = FileDevicePath(Device, FullName.Get());
  if (Path == nullptr) return EFI_OUT_OF_RESOURCES;
  ReplaceDevicePath(Private.RetDevicePath, Path);
  return EFI_SUCCESS;
}

// Takes the name typed into a create page. A name longer than the page allows is refused whole
// (the buffer is cleared), never cut into another name.
EFI_STATUS TakeTypedName(FileExplorerPrivate &Private, EFI_STRING_ID Id, CHAR16 (&Buffer)[MaxNewNameLength + 1]) {
  PoolPtr<CHAR16> Text(HiiReadString(Private.HiiHandle, Id));
  if (!Text) return EFI_INVALID_PARAMETER;
  ZeroMem(Buffer, sizeof(Buffer));
  if (StrnLenS(Text.Get(), MaxNewNameLength + 1) > MaxNewNameLength) return EFI_INVALID_PARAMETER;
  UnicodeCopyS(Buffer, MaxNewNameLength + 1, Text.Get());
  return EFI_SUCCESS;
}

// Creates the typed item (when a name was typed) in the listed directory and clears the name.
VOID CreateTypedItem(FileExplorerPrivate &Private, CHAR16 (&Buffer)[MaxNewNameLength + 1], BOOLEAN IsDir) {
  if (Buffer[0] != u'\0') {
    EFI_STATUS Status = CreateItem(Private, Private.DirectoryPath, Buffer, IsDir);
    if (EFI_ERROR(Status)) DEBUG((DEBUG_ERROR, "[FileExplorer] creating %s: %r\n", Buffer, Status));
  }
  ZeroMem(Buffer, sizeof(Buffer));
}

// ---- Configuration access -------------------------------------------------------------------

EFI_STATUS EFIAPI FileExplorerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                       EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                       EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  auto *Private = MenuPrivateFromThis<FileExplorerPrivate>(This, FileExplorerSignature);
  if (Private == nullptr) return EFI_INVALID_PARAMETER;
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  const BOOLEAN IsEntry = (QuestionId & EntryQuestionFlag) != 0;

  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) return EFI_INVALID_PARAMETER;
    if (!IsEntry) return EFI_SUCCESS;
    FileExplorerMenuEntry *Entry = RecordSelection(*Private, QuestionId);
    if (Entry == nullptr) return EFI_SUCCESS;
    // Which entry each question of the page stands for (the ids change from page to page).
    DEBUG((DEBUG_INFO, "[FileExplorer] question 0x%04X: %s\n", QuestionId, Entry->VariableContext->FileName));
    if (!Entry->VariableContext->IsDir) return EFI_SUCCESS;
    return OpenDirectory(*Private, Entry);
  }

  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  switch (QuestionId) {
    case KeyNewFileName: return TakeTypedName(*Private, Value->string, Private->NewFileName);
    case KeyNewFolderName: return TakeTypedName(*Private, Value->string, Private->NewFolderName);
    case KeyCreateFile:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      CreateTypedItem(*Private, Private->NewFileName, FALSE);
      return EFI_SUCCESS;
    case KeyCreateFolder:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      CreateTypedItem(*Private, Private->NewFolderName, TRUE);
      return EFI_SUCCESS;
    case KeyDiscardFile:
      ZeroMem(Private->NewFileName, sizeof(Private->NewFileName));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    case KeyDiscardFolder:
      ZeroMem(Private->NewFolderName, sizeof(Private->NewFolderName));
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    default: break;
  }
  if (!IsEntry) return EFI_SUCCESS;
  // A directory's page was rebuilt when it was opened, so only a file of this page answers here.
  FileExplorerMenuEntry *Entry = RecordSelection(*Private, QuestionId);
  if (Entry == nullptr || Entry->VariableContext->IsDir) return EFI_SUCCESS;
  if (Private->ChooseHandler == nullptr || Private->ChooseHandler(Private->RetDevicePath)) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return EFI_SUCCESS;
}

// Everything one choose leaves behind except RetDevicePath.
VOID EndChoose(FileExplorerPrivate &Private) {
  FreeMenu(Private.FsOptionMenu);
  if (Private.FileType != nullptr) FreePool(Private.FileType);
  Private.FileType = nullptr;
  ReplaceDevicePath(Private.DirectoryPath, nullptr);
  FreePageOpCodes(Private);
  ZeroMem(Private.NewFileName, sizeof(Private.NewFileName));
  ZeroMem(Private.NewFolderName, sizeof(Private.NewFolderName));
  Private.ChooseHandler = nullptr;
  Private.Choosing = FALSE;
}

}  // namespace

// ---- Interfaces -----------------------------------------------------------------------------

EFI_STATUS FileExplorerSetUp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  FileExplorerPrivate &Private = gFileExplorerPrivate;
  InitializeListHead(&Private.FsOptionMenu.Head);
  Private.FsOptionMenu.MenuNumber = 0;
  EFI_STATUS Status = MenuModuleInstall(Private, &FileExplorerModuleGuid);
  // Another instance serves the explorer already: nothing of this one is registered.
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (EFI_ERROR(Status)) return Status;
  Private.FormBrowser2 = MenuLocateFormBrowser();
  ASSERT(Private.FormBrowser2 != NULL);
  return EFI_SUCCESS;
}

VOID FileExplorerTearDown() {
  FileExplorerPrivate &Private = gFileExplorerPrivate;
  MenuModuleUninstall(Private);
  Private.FormBrowser2 = nullptr;
  ReplaceDevicePath(Private.RetDevicePath, nullptr);
}

EFI_STATUS FileExplorerChooseFile(CONST CHAR16 *FileType, CHOOSE_HANDLER ChooseHandler,
                                  EFI_DEVICE_PATH_PROTOCOL **File) {
  FileExplorerPrivate &Private = gFileExplorerPrivate;
  if (File == nullptr) return EFI_INVALID_PARAMETER;
  if (Private.HiiHandle == nullptr || Private.FormBrowser2 == nullptr) return EFI_NOT_READY;
  if (Private.Choosing) return EFI_ALREADY_STARTED;
  Private.Choosing = TRUE;
  Private.ChooseHandler = ChooseHandler;
  Private.QuestionBase = 0;
  ReplaceDevicePath(Private.RetDevicePath, nullptr);
  if (FileType != nullptr) {
    Private.FileType = static_cast<CHAR16 *>(AllocateCopyPool(StrSize(FileType), FileType));
    ASSERT(Private.FileType != NULL);
    if (Private.FileType == nullptr) {
      EndChoose(Private);
      return EFI_OUT_OF_RESOURCES;
    }
    FileExplorerLowerCase(Private.FileType);
  }
  EFI_STATUS Status = ListVolumes(Private);
  if (!EFI_ERROR(Status)) Status = BuildPage(Private);
  if (EFI_ERROR(Status)) {
    EndChoose(Private);
    return Status;
  }
  // What the browser answers is of no consequence: the result is what the callbacks recorded.
  EFI_HII_HANDLE Handle = Private.HiiHandle;
  Private.FormBrowser2->SendForm(Private.FormBrowser2, &Handle, 1, &mFormSetGuid, 0, nullptr, nullptr);
  *File = Private.RetDevicePath;
  Private.RetDevicePath = nullptr;
  EndChoose(Private);
  return EFI_SUCCESS;
}
