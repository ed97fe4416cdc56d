/* Status codes of the management client: 0 success, 1..9 protocol statuses
   (protocol.h), 1000..1006 client statuses. */
#ifndef TAVREL_SRVCLIENT_SRV_STATUS_H
#define TAVREL_SRVCLIENT_SRV_STATUS_H

#define SRV_OK 0
#define SRV_ERR_NULL 1000       /* a NULL handle, record or required argument */
#define SRV_ERR_TLS_CONFIG 1001 /* exactly one of certificate chain and key is set */
#define SRV_ERR_NOMEM 1002      /* out of memory for a file or data buffer */
#define SRV_ERR_UUID 1003       /* not a UUID text */
#define SRV_ERR_FILE 1004       /* local file cannot be examined, opened, read, created or written */
#define SRV_ERR_CONNECT 1005    /* probe, TLS set-up or connect, socket or plain connect failed */
#define SRV_ERR_RANGE 1006      /* index out of range, or the caller's buffer is too small */

#endif
