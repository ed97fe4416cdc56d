/* Public functions of the cinema-server management client: identifier lists,
 * content transfers, content information records, playback, schedules,
 * ingest, cues, product and system facts, SM log.
 *
 * Every function returns an int status: 0 success, 1..9 the protocol's
 * statuses, 1000..1006 the client's (srv_status.h). Records returned by a
 * _new function are released with the matching _free function (NULL
 * accepted); blocks handed out through output pointers are released with the
 * matching _data_free or _free function. Text getters copy into the caller's
 * buffer: UUIDs as 36 characters plus terminator (37 bytes); other texts only
 * when they have at most len characters (the buffer then needs len + 1
 * bytes), else 1006. */
#pragma once

#include <stdint.h>

#include "srv_client.h"
#include "srv_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identifier lists ---- */
#define SRV_DECLARE_UUID_LIST(kind, getter)                                        \
    typedef struct srv_##kind##_list srv_##kind##_list;                            \
    srv_##kind##_list *srv_##kind##_list_new(void);                                \
    int getter(srv_client *h, srv_##kind##_list *list);                            \
    int srv_##kind##_list_count(const srv_##kind##_list *list, uint32_t *count);   \
    int srv_##kind##_list_item(const srv_##kind##_list *list, uint32_t index, char *text); \
    int srv_##kind##_list_free(srv_##kind##_list *list);

/* Each use of the macro declares an opaque list type and five functions for it: create, fetch from
   the server, count, read one item, free. SRV_DECLARE_UUID_LIST(cpl, srv_get_cpl_list) gives
   srv_cpl_list_new, srv_get_cpl_list, srv_cpl_list_count, srv_cpl_list_item and srv_cpl_list_free.
   The fetch function's name is passed separately because it does not follow the srv_kind_list
   pattern. The item function takes no length, so its text buffer needs 37 bytes. */
SRV_DECLARE_UUID_LIST(cpl, srv_get_cpl_list)
SRV_DECLARE_UUID_LIST(kdm, srv_get_kdm_list)
SRV_DECLARE_UUID_LIST(spl, srv_get_spl_list)
SRV_DECLARE_UUID_LIST(asset, srv_get_asset_list)
SRV_DECLARE_UUID_LIST(macro_cue, srv_get_macro_cue_list)
SRV_DECLARE_UUID_LIST(trigger_cue, srv_get_trigger_cue_list)
#undef SRV_DECLARE_UUID_LIST

typedef struct srv_schedule_list srv_schedule_list;
/* Declared by hand and not through the macro, because its items are 64-bit numbers and not UUID
   texts. */
srv_schedule_list *srv_schedule_list_new(void);
int srv_get_schedule_list(srv_client *h, srv_schedule_list *list);
int srv_schedule_list_count(const srv_schedule_list *list, uint32_t *count);
/* The identifier has the type that srv_get_schedule and srv_del_schedule take, so it can be passed
   on without conversion. */
int srv_schedule_list_item(const srv_schedule_list *list, uint32_t index, uint64_t *id);
int srv_schedule_list_free(srv_schedule_list *list);

/* Ingest events are identified by 32-bit numbers, which is why this list is also written out
   separately. */
typedef struct srv_ingest_event_list srv_ingest_event_list;
srv_ingest_event_list *srv_ingest_event_list_new(void);
int srv_ingest_get_event_list(srv_client *h, srv_ingest_event_list *list);
int srv_ingest_event_list_count(const srv_ingest_event_list *list, uint32_t *count);
/* The identifier has the type srv_ingest_get_event takes. Do not mix it up with the 64-bit
   schedule identifiers. */
int srv_ingest_event_list_item(const srv_ingest_event_list *list, uint32_t index, uint32_t *id);
int srv_ingest_event_list_free(srv_ingest_event_list *list);

/* ---- Content transfers ---- */
#define SRV_DECLARE_TRANSFER(kind)                                                          \
    int srv_retr_##kind(srv_client *h, const char *uuid, uint32_t *size, uint8_t **data);   \
    int srv_retr_##kind##_to_file(srv_client *h, const char *uuid, const char *path);       \
    int srv_stor_##kind(srv_client *h, uint32_t size, const uint8_t *data);                 \
    int srv_stor_##kind##_from_file(srv_client *h, const char *path);                       \
    int srv_##kind##_data_free(uint8_t *data);

/* Each use declares two ways to fetch a document (into memory or to a file), two ways to store
   one, and the release of a fetched block. For cpl these are srv_retr_cpl, srv_retr_cpl_to_file,
   srv_stor_cpl, srv_stor_cpl_from_file and srv_cpl_data_free. Storing takes no UUID argument, only
   the document itself. */
SRV_DECLARE_TRANSFER(cpl)
SRV_DECLARE_TRANSFER(kdm)
SRV_DECLARE_TRANSFER(spl)
SRV_DECLARE_TRANSFER(asset)
#undef SRV_DECLARE_TRANSFER

int srv_delete_cpl(srv_client *h, const char *uuid);
/* Deletion is declared for CPLs, KDMs and SPLs only; the asset kind has transfers but no delete
   function. */
int srv_delete_kdm(srv_client *h, const char *uuid);
int srv_delete_spl(srv_client *h, const char *uuid);
/* Takes the UUID as text, whereas srv_load_spl_from_file takes the path of a file. */
int srv_load_spl_uuid(srv_client *h, const char *uuid);
int srv_load_spl_from_file(srv_client *h, const char *path);

/* ---- Content information records ---- */
typedef struct srv_cpl_info srv_cpl_info;
/* The record is opaque: create it, have srv_get_cpl_info fill it, read it through the getters and
   free it. The other information records below follow the same order. */
srv_cpl_info *srv_cpl_info_new(void);
int srv_cpl_info_free(srv_cpl_info *info);
int srv_get_cpl_info(srv_client *h, const char *uuid, srv_cpl_info *info);
int srv_cpl_info_get_uuid(const srv_cpl_info *info, char *text);
int srv_cpl_info_get_u8_a(const srv_cpl_info *info, uint32_t *value);
/* len counts characters without the terminator, so for a buffer of 128 bytes pass 127. Passing the
   full buffer size would let a text of exactly that length write one byte past the end. */
int srv_cpl_info_get_title(const srv_cpl_info *info, char *text, uint32_t len);
int srv_cpl_info_get_u8_b(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_get_duration(const srv_cpl_info *info, uint32_t *value);
/* The rate is a fraction in two parts, so 24000 over 1001 can be given exactly where a single
   integer could not. */
int srv_cpl_info_get_edit_rate(const srv_cpl_info *info, uint32_t *numerator, uint32_t *denominator);
int srv_cpl_info_get_coding(const srv_cpl_info *info, uint32_t *value);
/* Width and height are 16-bit outputs, unlike the 32-bit ones of most getters here, so the
   caller's variable must be a uint16_t. */
int srv_cpl_info_get_width(const srv_cpl_info *info, uint16_t *value);
int srv_cpl_info_get_height(const srv_cpl_info *info, uint16_t *value);
int srv_cpl_info_get_size(const srv_cpl_info *info, uint16_t *width, uint16_t *height);
int srv_cpl_info_get_u8_c(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_get_u8_d(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_get_audio_tracks(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_get_u8_e(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_get_u8_f(const srv_cpl_info *info, uint32_t *value);
int srv_cpl_info_list_count(const srv_cpl_info *info, uint32_t *count);
/* Items are UUID-sized texts without a length argument; see the buffer rule at the top of the
   header. Ask srv_cpl_info_list_count for the number of items first. */
int srv_cpl_info_list_item(const srv_cpl_info *info, uint32_t index, char *text);
int srv_cpl_info_get_u8_j(const srv_cpl_info *info, uint32_t *value);

typedef struct srv_kdm_info srv_kdm_info;
srv_kdm_info *srv_kdm_info_new(void);
int srv_kdm_info_free(srv_kdm_info *info);
int srv_get_kdm_info(srv_client *h, const char *uuid, srv_kdm_info *info);
int srv_kdm_info_get_uuid(const srv_kdm_info *info, char *text);
int srv_kdm_info_get_uuid_a(const srv_kdm_info *info, char *text);
int srv_kdm_info_get_time_a(const srv_kdm_info *info, uint64_t *value);
/* Text form of the time that srv_kdm_info_get_time_a gives as a number. The length rule for texts
   applies, so a buffer that is too short gives 1006. */
int srv_kdm_info_get_time_a_text(const srv_kdm_info *info, char *text, uint32_t len);
int srv_kdm_info_get_time_b(const srv_kdm_info *info, uint64_t *value);
int srv_kdm_info_get_time_b_text(const srv_kdm_info *info, char *text, uint32_t len);
int srv_kdm_info_list_count(const srv_kdm_info *info, uint32_t *count);
int srv_kdm_info_list_item(const srv_kdm_info *info, uint32_t index, char *text);

typedef struct srv_spl_info srv_spl_info;
srv_spl_info *srv_spl_info_new(void);
int srv_spl_info_free(srv_spl_info *info);
int srv_get_spl_info(srv_client *h, const char *uuid, srv_spl_info *info);
int srv_spl_info_get_uuid(const srv_spl_info *info, char *text);
/* text holds 129 bytes. */
int srv_spl_info_get_title(const srv_spl_info *info, char *text);
int srv_spl_info_get_u32_a(const srv_spl_info *info, uint32_t *value);

typedef struct srv_asset_info srv_asset_info;
srv_asset_info *srv_asset_info_new(void);
int srv_asset_info_free(srv_asset_info *info);
int srv_get_asset_info(srv_client *h, const char *uuid, srv_asset_info *info);
int srv_asset_info_get_uuid(const srv_asset_info *info, char *text);
int srv_asset_info_get_text_a(const srv_asset_info *info, char *text, uint32_t len);
int srv_asset_info_get_u8_a(const srv_asset_info *info, uint32_t *value);

typedef struct srv_asset_parent srv_asset_parent;
srv_asset_parent *srv_asset_parent_new(void);
int srv_asset_parent_free(srv_asset_parent *parent);
/* Takes the asset's UUID text and fills a separate record, not srv_asset_info; the two are created
   and freed independently. */
int srv_get_asset_parent(srv_client *h, const char *uuid, srv_asset_parent *parent);
int srv_asset_parent_get_asset_uuid(const srv_asset_parent *parent, char *text);
int srv_asset_parent_get_uuid_a(const srv_asset_parent *parent, char *text);
int srv_asset_parent_get_uuid_b(const srv_asset_parent *parent, char *text);

typedef struct srv_asset_uri srv_asset_uri;
srv_asset_uri *srv_asset_uri_new(void);
int srv_asset_uri_free(srv_asset_uri *uri);
int srv_get_asset_uri(srv_client *h, const char *uuid, srv_asset_uri *uri);
int srv_asset_uri_get_uuid(const srv_asset_uri *uri, char *text);
/* The length of a URI is not fixed, so be ready for 1006 and try again with a larger buffer. */
int srv_asset_uri_get_uri(const srv_asset_uri *uri, char *text, uint32_t len);

/* ---- Playback control and show status ---- */
int srv_play_spl(srv_client *h);
int srv_pause_spl(srv_client *h);
int srv_eject_spl(srv_client *h);
int srv_skip_forward(srv_client *h);
int srv_skip_backward(srv_client *h);
int srv_jump_forward(srv_client *h);
int srv_jump_backward(srv_client *h);
/* The mode comes back through a 32-bit output although srv_set_loop_mode sends just one byte. */
int srv_get_loop_mode(srv_client *h, uint32_t *mode);
/* Only the low byte of mode travels. */
int srv_set_loop_mode(srv_client *h, uint32_t mode);

typedef struct srv_show_status srv_show_status;
srv_show_status *srv_show_status_new(void);
int srv_show_status_free(srv_show_status *status);
/* Fills a record the caller already owns, so one record can be used for repeated polling and freed
   once at the end. */
int srv_get_show_status(srv_client *h, srv_show_status *status);
int srv_show_status_get_u8_a(const srv_show_status *status, uint32_t *value);
int srv_show_status_get_uuid_a(const srv_show_status *status, char *text);
int srv_show_status_get_u32_a(const srv_show_status *status, uint32_t *value);
int srv_show_status_get_u32_b(const srv_show_status *status, uint32_t *value);
int srv_show_status_get_uuid_b(const srv_show_status *status, char *text);
int srv_show_status_get_uuid_c(const srv_show_status *status, char *text);
int srv_show_status_get_uuid_d(const srv_show_status *status, char *text);
int srv_show_status_get_u32_c(const srv_show_status *status, uint32_t *value);
int srv_show_status_get_u32_d(const srv_show_status *status, uint32_t *value);

/* ---- Schedules ---- */
typedef struct srv_schedule srv_schedule;
srv_schedule *srv_schedule_new(void);
int srv_schedule_free(srv_schedule *schedule);
/* The schedule is chosen by number and not by UUID text; the UUID inside the record belongs to its
   SPL. */
int srv_get_schedule(srv_client *h, uint64_t id, srv_schedule *schedule);
int srv_schedule_get_schedule_id(const srv_schedule *schedule, uint64_t *value);
int srv_schedule_get_start_time(const srv_schedule *schedule, uint64_t *value);
int srv_schedule_get_time_b(const srv_schedule *schedule, uint64_t *value);
/* The start time can be read as a number or as text, but the only setter for it takes ISO-8601
   text. */
int srv_schedule_get_start_time_text(const srv_schedule *schedule, char *text, uint32_t len);
int srv_schedule_get_time_b_text(const srv_schedule *schedule, char *text, uint32_t len);
int srv_schedule_get_u8_a(const srv_schedule *schedule, uint32_t *value);
int srv_schedule_get_title(const srv_schedule *schedule, char *text, uint32_t len);
int srv_schedule_get_spl_uuid(const srv_schedule *schedule, char *text);
/* 1003 when the text is not UUID text; the field is then unchanged. */
int srv_schedule_set_spl_uuid(srv_schedule *schedule, const char *text);
/* 1003 when the text is not a valid ISO-8601 time; the field is then unchanged. */
int srv_schedule_set_start_time_text(srv_schedule *schedule, const char *text);
/* Keeps at most 127 characters. */
int srv_schedule_set_title(srv_schedule *schedule, const char *text);
/* id receives the new schedule's identifier, 0 when the exchange failed. */
int srv_add_schedule(srv_client *h, const srv_schedule *schedule, uint64_t *id);
int srv_del_schedule(srv_client *h, uint64_t id);
/* Returns only the identifier; pass it to srv_get_schedule to obtain the record itself. */
int srv_get_curr_schedule(srv_client *h, uint64_t *id);
int srv_get_next_schedule(srv_client *h, uint64_t *id);
/* Only the low byte of value travels. */
int srv_set_scheduler_enable(srv_client *h, uint32_t value);
int srv_get_scheduler_enable(srv_client *h, uint32_t *value);

/* ---- Ingest and cues ---- */
typedef struct srv_ingest_event srv_ingest_event;
srv_ingest_event *srv_ingest_event_new(void);
int srv_ingest_event_free(srv_ingest_event *event);
int srv_ingest_get_event(srv_client *h, uint32_t id, srv_ingest_event *event);
int srv_ingest_event_get_u32_a(const srv_ingest_event *event, uint32_t *value);
/* The caller's buffer needs len + 1 bytes, as for the other texts with a length. */
int srv_ingest_event_get_text(const srv_ingest_event *event, char *text, uint32_t len);

/* host: dotted IPv4 address of the remote host; texts are cut to 15 characters. */
int srv_ingest_remote_asset(srv_client *h, const char *text_a, const char *text_b, const char *host,
                            uint16_t port, const char *path);
/* Takes only the handle, so the caller cannot name a particular ingest to cancel. */
int srv_ingest_cancel(srv_client *h);

typedef struct srv_ingest_status srv_ingest_status;
srv_ingest_status *srv_ingest_status_new(void);
int srv_ingest_status_free(srv_ingest_status *status);
int srv_get_ingest_status(srv_client *h, srv_ingest_status *status);
int srv_ingest_status_get_u8_a(const srv_ingest_status *status, uint32_t *value);
/* Both outputs are 16-bit and are fetched in one call. */
int srv_ingest_status_get_u16_a_b(const srv_ingest_status *status, uint16_t *u16_a, uint16_t *u16_b);
int srv_ingest_status_get_u32_a(const srv_ingest_status *status, uint32_t *value);
/* Writes u8_b and u8_c, then copies text_a (1006 when longer than len). */
int srv_ingest_status_get_text_a(const srv_ingest_status *status, uint32_t *u8_b, uint32_t *u8_c,
                                 char *text, uint32_t len);

typedef struct srv_macro_cue srv_macro_cue;
srv_macro_cue *srv_macro_cue_new(void);
int srv_macro_cue_free(srv_macro_cue *cue);
int srv_get_macro_cue(srv_client *h, const char *uuid, srv_macro_cue *cue);
int srv_macro_cue_get_uuid(const srv_macro_cue *cue, char *text);
int srv_macro_cue_get_name(const srv_macro_cue *cue, char *text, uint32_t len);
int srv_macro_cue_get_u32_a(const srv_macro_cue *cue, uint32_t *value);

typedef struct srv_trigger_cue srv_trigger_cue;
srv_trigger_cue *srv_trigger_cue_new(void);
int srv_trigger_cue_free(srv_trigger_cue *cue);
int srv_get_trigger_cue(srv_client *h, const char *uuid, srv_trigger_cue *cue);
int srv_trigger_cue_get_uuid(const srv_trigger_cue *cue, char *text);
int srv_trigger_cue_get_name(const srv_trigger_cue *cue, char *text, uint32_t len);

/* ---- Product, system and logs ---- */
int srv_get_data_disk_space_usage(srv_client *h, uint64_t *total, uint64_t *available, uint64_t *third);
/* The product getters share no cached reply: calling both text functions and the UUID function
   makes three exchanges with the server. */
int srv_get_product_text_a(srv_client *h, char *text, uint32_t len);
int srv_get_product_text_b(srv_client *h, char *text, uint32_t len);
/* Needs a buffer of 37 bytes, since no length is passed. */
int srv_get_product_uuid_a(srv_client *h, char *text);
/* All four pointers are required; if one is NULL the call fails before anything is sent. */
int srv_get_software_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d);
/* a, b: hardware_version_1, _2; c: hardware_version_4; d: hardware_version_3. */
int srv_get_hardware_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d);
/* On success data receives a new block, even for an empty certificate, and the caller must release
   it with srv_product_cert_free. On failure size and data are left unchanged, so set data to NULL
   beforehand if it will be freed on every path. */
int srv_get_product_cert(srv_client *h, uint32_t selector, uint32_t *size, uint8_t **data);
/* The certificate goes to a temporary file beside path, which is renamed over the old file once it
   is complete. The folder must therefore be writable, and a failed write leaves the old file in
   place and returns 1004. */
int srv_get_product_cert_to_file(srv_client *h, uint32_t selector, const char *path);
int srv_product_cert_free(uint8_t *data);
int srv_get_tls_protocol_version(srv_client *h, uint32_t *a, uint32_t *b, uint32_t *c);
/* The number is passed on exactly as the server sent it. Only the low byte of selector travels,
   here and in the three functions that follow. */
int srv_get_time(srv_client *h, uint64_t *time, uint32_t selector);
/* Note the argument order: the time is passed by value before the selector, and nothing checks its
   range on this side. */
int srv_set_time(srv_client *h, uint64_t time, uint32_t selector);
/* A text longer than len gives 1006 and leaves the buffer unchanged; a buffer of len + 1 bytes is
   needed. */
int srv_get_date_time(srv_client *h, char *text, uint32_t len, uint32_t selector);
/* The text is cut to 31 characters. */
int srv_set_date_time(srv_client *h, const char *text, uint32_t selector);
/* Sends length bytes; the reply's bytes are copied to destination, which
 * holds capacity bytes (1006 when the reply does not fit). */
int srv_send_s9p(srv_client *h, const uint8_t *data, uint32_t length, uint8_t *destination,
                 uint32_t capacity, uint32_t *reply_length);

typedef struct srv_sm_log_query srv_sm_log_query;
/* A new query has all its fields zero, so only the setters for the wanted fields need to be
   called. It returns NULL when memory runs out, and the setters then refuse that pointer with an
   error. */
srv_sm_log_query *srv_sm_log_query_new(void);
int srv_sm_log_query_free(srv_sm_log_query *query);
/* Only the low byte of value is kept, so 0x1FF is stored as 0xFF without an error. */
int srv_sm_log_query_set_u8_a(srv_sm_log_query *query, uint32_t value);
int srv_sm_log_query_set_u8_b(srv_sm_log_query *query, uint32_t value);
/* Sets two fields at once; there is no call that changes just one of them. */
int srv_sm_log_query_set_u32_a_b(srv_sm_log_query *query, uint32_t u32_a, uint32_t u32_b);
int srv_sm_log_query_set_u64_a_b(srv_sm_log_query *query, uint32_t u64_a, uint32_t u64_b);
/* A text that is not a UUID gives 1003. Check the status before using the query, because the log
   calls do not know that a setter failed. */
int srv_sm_log_query_set_uuid_a(srv_sm_log_query *query, const char *text);
int srv_sm_log_query_set_uuid_b(srv_sm_log_query *query, const char *text);
/* The query is not changed and stays owned by the caller, who can use it again or free it after
   the call. The block in data is separate from it and is released with srv_sm_log_data_free. On
   failure none of the three outputs is written. */
int srv_get_sm_log(srv_client *h, const srv_sm_log_query *query, uint32_t *size, uint8_t **data,
                   uint32_t *value);
/* Same request as srv_get_sm_log, with the log written to a file that replaces the old one only
   when complete. value is set only if that succeeds. */
int srv_get_sm_log_to_file(srv_client *h, const srv_sm_log_query *query, const char *path,
                           uint32_t *value);
/* Releases the block from srv_get_sm_log, not the query, which has its own free function. */
int srv_sm_log_data_free(uint8_t *data);

#ifdef __cplusplus
}
#endif
