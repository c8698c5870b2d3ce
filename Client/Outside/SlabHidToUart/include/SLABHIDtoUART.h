#pragma once
/* The HID-to-UART bridge library's calls that the suite makes (CP2110 bridges). Every call
 * answers a status, HID_UART_SUCCESS (0) when it worked. Handles come from HidUart_Open and
 * stay valid until HidUart_Close. Calls may come from any thread.
 *
 * This stand-in opens the bridges through the platform's HID devices and keeps the UART
 * settings and time-outs it is given; it does not program a real bridge's UART. A fake bridge
 * may declare the settings it reads back instead, with "uart-readback=<baud>,<data bits>,
 * <parity>,<stop bits>,<flow control>" in its product string. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HID_UART_API __attribute__((visibility("default")))

typedef int HID_UART_STATUS;
typedef void* HID_UART_DEVICE;

#define HID_UART_SUCCESS 0x00
#define HID_UART_DEVICE_NOT_FOUND 0x01
#define HID_UART_INVALID_HANDLE 0x02
#define HID_UART_INVALID_DEVICE_OBJECT 0x03
#define HID_UART_INVALID_PARAMETER 0x04
#define HID_UART_INVALID_REQUEST_LENGTH 0x05
#define HID_UART_READ_ERROR 0x10
#define HID_UART_WRITE_ERROR 0x11
#define HID_UART_READ_TIMED_OUT 0x12
#define HID_UART_WRITE_TIMED_OUT 0x13
#define HID_UART_DEVICE_IO_FAILED 0x14
#define HID_UART_DEVICE_ACCESS_ERROR 0x15
#define HID_UART_DEVICE_NOT_SUPPORTED 0x16
#define HID_UART_UNKNOWN_ERROR 0xFF

/* HidUart_GetString options; the buffer holds HID_UART_DEVICE_STRLEN bytes. */
#define HID_UART_GET_VID_STR 0x01
#define HID_UART_GET_PID_STR 0x02
#define HID_UART_GET_PATH_STR 0x03
#define HID_UART_GET_SERIAL_STR 0x04
#define HID_UART_GET_PRODUCT_STR 0x06
#define HID_UART_DEVICE_STRLEN 260

/* UART setting codes. */
#define HID_UART_EIGHT_DATA_BITS 0x03
#define HID_UART_NO_PARITY 0x00
#define HID_UART_SHORT_STOP_BIT 0x00
#define HID_UART_NO_FLOW_CONTROL 0x00

/* The number of attached bridges with these ids. */
HID_UART_API HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid,
                                                   uint16_t pid);
/* A text of bridge `deviceNum` (0 .. count - 1) among those with these ids, cut to
 * HID_UART_DEVICE_STRLEN - 1 bytes. */
HID_UART_API HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                               char* deviceString, uint32_t options);
HID_UART_API HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                                          uint16_t pid);
/* HID_UART_INVALID_DEVICE_OBJECT for a handle that is not open. */
HID_UART_API HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device);
/* Part 0x0A (CP2110), version 1. */
HID_UART_API HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                                   uint8_t* version);
HID_UART_API HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate,
                                                   uint8_t dataBits, uint8_t parity,
                                                   uint8_t stopBits, uint8_t flowControl);
HID_UART_API HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate,
                                                   uint8_t* dataBits, uint8_t* parity,
                                                   uint8_t* stopBits, uint8_t* flowControl);
HID_UART_API HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                                 uint32_t writeTimeout);

#ifdef __cplusplus
}
#endif
