/* Dotted IPv4 address texts: the one reader of addresses typed by users,
   read from files or given by units, for this client and for the device
   library above it (which has no lower library to share it through). */
#ifndef TAVREL_SRVCLIENT_IPV4TEXT_H
#define TAVREL_SRVCLIENT_IPV4TEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest canonical text with its terminating zero ("255.255.255.255"). */
#define IPV4_TEXT_SIZE 16

/* 1 when the length bytes of text are exactly four decimal fields of 1 to 3
   digits, each 0 to 255, joined by single dots, with nothing before, between
   or after them; the octets are then stored (first field first). Leading
   zeros are decimal, never octal: "010.000.000.001" is 10.0.0.1. 0 for any
   other text (octets is left alone) and for a NULL text or octets. */
int ipv4_parse(const char *text, size_t length, uint8_t octets[4]);

/* ipv4_parse of a zero-terminated text. */
int ipv4_parse_text(const char *text, uint8_t octets[4]);

/* The canonical text of the octets (decimal without leading zeros) into out,
   which holds IPV4_TEXT_SIZE bytes. */
void ipv4_format(const uint8_t octets[4], char out[IPV4_TEXT_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
