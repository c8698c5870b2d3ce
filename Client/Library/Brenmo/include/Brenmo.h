#pragma once
// Brenmo ("Brenmo.dll", libBrenmo.so): audio editing for a host program. Every export takes
// paths in the local ANSI code page (GBK), works on the named files and returns a result
// code; no export throws. Texts the caller passes stay the caller's; the output buffers of
// GetAutioParam and GetKnlParam are the caller's, their capacity in *pParamValue.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRENMO_API __attribute__((visibility("default")))

// Result codes; any other value is a Windows error code of a failed file operation.
enum {
  BRENMO_OK = 0,
  BRENMO_INVALID_PARAM = 6,
  BRENMO_NO_MEMORY = 0x201,
  BRENMO_NULL_NAME = 0x204,
  BRENMO_OPEN_FAILED = 0x301,
  BRENMO_WRITE_FAILED = 0x303,
  BRENMO_JOIN_FAILED = 0x308,
};
#define BRENMO_FAILED ((int)0x80000000u)

// How CutAudio and ChangeAudioVol apply: method number, amount, and whether it is relative.
typedef struct FileMethod {
  int32_t method_;
  float value_;
  uint8_t relative_;  // 0 false, anything else true
} FileMethod;

// Boolean arguments are ints of which only the low byte counts (256 is false).
BRENMO_API int CombinAutio(const char* pFirstFile, const char* pSecondFile, const char* pNewFile,
                           int bDeleteOldFile, int bAllAudioFormatIsSame);
BRENMO_API int CombinSilence(const char* pFirstFile, int32_t lSilenceLength, const char* pNewFile,
                             int bDeleteOldFile);
BRENMO_API int MixtureAutio(const char* pForegroundFile, const char* pBackgroundFile,
                            const char* pNewFile, int nPercent, int bDeleteOldFile);
BRENMO_API int CommixAudio(const char* pFirstFile, const char* pSecondFile, const char* pNewFile,
                           int iCommixMethod);
BRENMO_API int CutAudio(const char* pFile, const char* pNewFile, const FileMethod* pFileMethod);
BRENMO_API int ChangeAudioVol(const char* pFile, const char* pNewFile,
                              const FileMethod* pFileMethod);
BRENMO_API int GetAutioParam(const char* pFile, const char* pParam, char* pNewFile,
                             int* pParamValue);
BRENMO_API int GetKnlParam(const char* pParam, char* pNewFile, int* pParamValue);
BRENMO_API int SetKnlParam(const char* pParam, const char* pNewFile);
BRENMO_API int AddPcmHeader(const char* poldFileName, const char* pnewFileName, int channels,
                            int samples_per_sec, int bits_per_sample);

#ifdef __cplusplus
}
#endif
