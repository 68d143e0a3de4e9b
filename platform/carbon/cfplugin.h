// CFPlugIn: the COM-style base interface of plug-in instances and the
// registry of live instances per factory.
#ifndef TARNW_PLATFORM_CARBON_CFPLUGIN_H
#define TARNW_PLATFORM_CARBON_CFPLUGIN_H

#include "platform/carbon/cfuuid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void *LPVOID;
typedef CFUUIDBytes REFIID;

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)

// The three calls every interface table begins with, after a reserved slot.
#define IUNKNOWN_C_GUTS                                                  \
  void *_reserved;                                                       \
  HRESULT (*QueryInterface)(void *thisPointer, REFIID iid, LPVOID *ppv); \
  ULONG (*AddRef)(void *thisPointer);                                    \
  ULONG (*Release)(void *thisPointer)

typedef struct IUnknownVTbl {
  IUNKNOWN_C_GUTS;
} IUnknownVTbl;

// A factory function as a plug-in's information list names it.
typedef void *(*CFPlugInFactoryFunction)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

// The base interface every instance answers.
#define IUnknownUUID                                                                            \
  CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, \
                                 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

// A factory counts the instances it made; a plug-in stays loaded while any
// is alive.
void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID);
void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID);

// Stand-in only: the live instances of a factory.
CFIndex TarnwCarbon_InstanceCountForFactory(CFUUIDRef factoryID);

#ifdef __cplusplus
}
#endif

#endif
