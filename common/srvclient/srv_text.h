/* UUID and ISO-8601 time texts. */
#ifndef TAVREL_SRVCLIENT_SRV_TEXT_H
#define TAVREL_SRVCLIENT_SRV_TEXT_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_UUID_TEXT_LEN 36

typedef struct srv_time_fields {
    int year;   /* full year */
    int month;  /* 1..12 */
    int day;    /* 1..31 */
    int hour;
    int minute;
    int second;
    int offset; /* zone offset in seconds, positive east of UTC */
} srv_time_fields;

/* 0, or 1003 (SRV_ERR_UUID) unless text is 36 characters of hex digits with
   dashes at 8, 13, 18 and 23. bytes is left unchanged on failure. */
int srv_uuid_parse(const char *text, uint8_t bytes[16]);
/* Writes 36 lower-case characters and a terminator (37 bytes). */
void srv_uuid_format(const uint8_t bytes[16], char *text);
/* Text in a static buffer, overwritten by the next call. */
const char *srv_uuid_to_text(const uint8_t bytes[16]);

/* "YYYY-MM-DDThh:mm:ss+hh:mm" of t shifted by offset (whole minutes).
   buffer of at least 64 bytes, or NULL for a new malloc block (NULL when out
   of memory). */
char *srv_time_format_iso8601(int64_t t, char *buffer, int offset_seconds);
/* 0, or -1. */
int srv_time_parse_iso8601(const char *text, srv_time_fields *fields);
/* Seconds since 1970 (UTC), or -1 when the text does not parse or lies before 1970. */
int64_t srv_time_from_text(const char *text);
/* The broken-down time read as UTC. */
int64_t srv_mkgmtime(const struct tm *tm);

#ifdef __cplusplus
}
#endif

#endif
