// NVM Express: admin opcodes and the identify controller and identify namespace data (each a
// 4096-byte page), with the fields the firmware reads laid out and the rest kept as bytes.
#pragma once
#include <Base.h>

// Admin command opcodes.
#define NVME_ADMIN_DELETE_IOSQ_CMD 0x00
#define NVME_ADMIN_CREATE_IOSQ_CMD 0x01
#define NVME_ADMIN_GET_LOG_PAGE_CMD 0x02
#define NVME_ADMIN_DELETE_IOCQ_CMD 0x04
#define NVME_ADMIN_CREATE_IOCQ_CMD 0x05
#define NVME_ADMIN_IDENTIFY_CMD 0x06
#define NVME_ADMIN_ABORT_CMD 0x08
#define NVME_ADMIN_SET_FEATURES_CMD 0x09
#define NVME_ADMIN_GET_FEATURES_CMD 0x0A

// Identify command CNS values (command dword 10).
#define NVME_IDENTIFY_CNS_NAMESPACE 0x00
#define NVME_IDENTIFY_CNS_CONTROLLER 0x01
#define NVME_IDENTIFY_CNS_ACTIVE_NAMESPACE_LIST 0x02

// I/O command opcodes of the NVM command set.
#define NVME_IO_FLUSH_OPC 0x00
#define NVME_IO_WRITE_OPC 0x01
#define NVME_IO_READ_OPC 0x02

#pragma pack(push, 1)

// Identify controller data. Strings are ASCII, space-padded, not terminated.
struct NVME_ADMIN_CONTROLLER_DATA {
  UINT16 Vid;     // PCI vendor id
  UINT16 Ssvid;   // PCI subsystem vendor id
  CHAR8 Sn[20];   // serial number
  CHAR8 Mn[40];   // model number
  CHAR8 Fr[8];    // firmware revision
  UINT8 Rab;      // recommended arbitration burst
  UINT8 Ieee[3];  // IEEE OUI identifier
  UINT8 Cmic;     // multi-path I/O and namespace sharing capabilities
  UINT8 Mdts;     // maximum data transfer size
  UINT16 Cntlid;  // controller id
  UINT32 Ver;     // version
  UINT32 Rtd3r;   // RTD3 resume latency
  UINT32 Rtd3e;   // RTD3 entry latency
  UINT32 Oaes;    // optional asynchronous events supported
  UINT32 Ctratt;  // controller attributes
  UINT8 Reserved100[12];
  UINT8 Fguid[16];  // FRU globally unique identifier
  UINT8 Reserved128[128];
  UINT16 Oacs;    // optional admin command support
  UINT8 Acl;      // abort command limit
  UINT8 Aerl;     // asynchronous event request limit
  UINT8 Frmw;     // firmware updates
  UINT8 Lpa;      // log page attributes
  UINT8 Elpe;     // error log page entries
  UINT8 Npss;     // number of power states support
  UINT8 Avscc;    // admin vendor specific command configuration
  UINT8 Apsta;    // autonomous power state transition attributes
  UINT16 Wctemp;  // warning composite temperature threshold
  UINT16 Cctemp;  // critical composite temperature threshold
  UINT8 Reserved270[242];
  UINT8 Sqes;     // submission queue entry size
  UINT8 Cqes;     // completion queue entry size
  UINT16 Maxcmd;  // maximum outstanding commands
  UINT32 Nn;      // number of namespaces
  UINT16 Oncs;    // optional NVM command support
  UINT16 Fuses;   // fused operation support
  UINT8 Fna;      // format NVM attributes
  UINT8 Vwc;      // volatile write cache
  UINT16 Awun;    // atomic write unit normal
  UINT16 Awupf;   // atomic write unit power fail
  UINT8 Nvscc;    // NVM vendor specific command configuration
  UINT8 Reserved531;
  UINT16 Acwu;  // atomic compare and write unit
  UINT8 Reserved534[2];
  UINT32 Sgls;  // SGL support
  UINT8 Reserved540[228];
  CHAR8 Subnqn[256];  // NVM subsystem NVMe qualified name
  UINT8 Reserved1024[1024];
  UINT8 PowerStateDescriptors[32][32];
  UINT8 VendorData[1024];
};
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Sn) == 4);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Mn) == 24);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Fr) == 64);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Ver) == 80);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Oacs) == 256);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Sqes) == 512);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Nn) == 516);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Sgls) == 536);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, Subnqn) == 768);
static_assert(OFFSET_OF(NVME_ADMIN_CONTROLLER_DATA, PowerStateDescriptors) == 2048);
static_assert(sizeof(NVME_ADMIN_CONTROLLER_DATA) == 4096);

// One LBA format of a namespace: metadata size, LBA data size (2^Lbads) and relative
// performance (bits 0..1 of Rp).
struct NVME_LBAFORMAT {
  UINT16 Ms;
  UINT8 Lbads;
  UINT8 Rp;
};
static_assert(sizeof(NVME_LBAFORMAT) == 4);

// Identify namespace data.
struct NVME_ADMIN_NAMESPACE_DATA {
  UINT64 Nsze;       // namespace size in logical blocks
  UINT64 Ncap;       // namespace capacity
  UINT64 Nuse;       // namespace utilization
  UINT8 Nsfeat;      // namespace features
  UINT8 Nlbaf;       // number of LBA formats, zero-based
  UINT8 Flbas;       // formatted LBA size: bits 0..3 index LbaFormat
  UINT8 Mc;          // metadata capabilities
  UINT8 Dpc;         // end-to-end data protection capabilities
  UINT8 Dps;         // end-to-end data protection type settings
  UINT8 Nmic;        // multi-path I/O and namespace sharing capabilities
  UINT8 Rescap;      // reservation capabilities
  UINT8 Fpi;         // format progress indicator
  UINT8 Dlfeat;      // deallocate logical block features
  UINT16 Nawun;      // namespace atomic write unit normal
  UINT16 Nawupf;     // namespace atomic write unit power fail
  UINT16 Nacwu;      // namespace atomic compare and write unit
  UINT16 Nabsn;      // namespace atomic boundary size normal
  UINT16 Nabo;       // namespace atomic boundary offset
  UINT16 Nabspf;     // namespace atomic boundary size power fail
  UINT16 Noiob;      // namespace optimal I/O boundary
  UINT8 Nvmcap[16];  // NVM capacity in bytes
  UINT8 Reserved64[40];
  UINT8 Nguid[16];  // namespace globally unique identifier
  UINT64 Eui64;     // IEEE extended unique identifier
  NVME_LBAFORMAT LbaFormat[16];
  UINT8 Reserved192[192];
  UINT8 VendorData[3712];
};
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, Nlbaf) == 25);
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, Nvmcap) == 48);
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, Nguid) == 104);
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, Eui64) == 120);
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, LbaFormat) == 128);
static_assert(OFFSET_OF(NVME_ADMIN_NAMESPACE_DATA, VendorData) == 384);
static_assert(sizeof(NVME_ADMIN_NAMESPACE_DATA) == 4096);

#pragma pack(pop)
