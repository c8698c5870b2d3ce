#pragma once
// Stand-in for the maker's DES library "encryption.dll" (libencryption.so).
//
// data and key are byte texts of the given lengths. The result is a NUL-terminated text owned
// by the library (one buffer per calling thread, valid until that thread's next call); its
// length goes to *out_len. DES_Encrypt answers the upper-case hex of the ECB cipher text
// (data padded with NUL bytes to whole blocks); DES_Decrypt takes such hex and answers the
// plain text without the NUL padding. A key of 24 bytes is triple DES, a longer or shorter
// one uses its first 8 bytes (padded with NUL bytes when shorter). Bad hex gives "".
#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) const char* DES_Encrypt(const char* data, const char* key,
                                                               int data_len, int key_len,
                                                               int* out_len);
__attribute__((visibility("default"))) const char* DES_Decrypt(const char* data, const char* key,
                                                               int data_len, int key_len,
                                                               int* out_len);

#ifdef __cplusplus
}
#endif
