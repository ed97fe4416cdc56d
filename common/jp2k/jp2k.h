/* JPEG 2000 codestream library: takes codestreams apart into components and
   writes new ones from components or from the devices' raw code-block frames,
   without ever decoding wavelet data. Plain C interface.
   Standard: ISO/IEC 15444-1 (Annex A marker segments, Annex B packet headers
   and tag trees, Annex I JP2 boxes). Only one layout is accepted: one tile,
   one layer, CPRL, one precinct per resolution, 128 x 32 code-blocks, 9/7,
   at most six decomposition levels, pictures up to 2048 x 1080. */
#ifndef TAVREL_JP2K_H
#define TAVREL_JP2K_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame types. */
#define jp2k_J2C 1
#define jp2k_JP2 2
#define jp2k_ADV2x2_RAW 3

/* Component types. */
#define jp2k_SD_YCbCr 1
#define jp2k_HD_Y 2
#define jp2k_HD_Cb 3
#define jp2k_HD_Cr 4
#define jp2k_HD_CbCr 5

/* Sampling factors. */
#define jp2k_SD 1
#define jp2k_HD_MONO 2
#define jp2k_HD_422 3
#define jp2k_HD_444 4

/* Progression orders, numbered as in the standard. */
#define jp2k_LRCP 0
#define jp2k_RLCP 1
#define jp2k_RPCL 2
#define jp2k_PCRL 3
#define jp2k_CPRL 4

/* Result codes. */
#define JP2K_OK 0
#define JP2K_EFAIL (-1)
#define JP2K_ENOMEM (-12)
#define JP2K_ESTAT (-17)
#define JP2K_EINVAL (-22)
#define JP2K_EUNSUPPORTED (-10045)

#define JP2K_MAX_RESOLUTIONS 7
#define JP2K_MAX_PACKETS 7
#define JP2K_MAX_STEP_SIZES 19
#define JP2K_MAX_WIDTH 2048
#define JP2K_MAX_HEIGHT 1080
/* Capacity of the frame buffers the callers hand in, and the default
   capacity of a writing frame's own buffer. */
#define JP2K_FRAME_BUFFER_SIZE 14000000
#define JP2K_DEFAULT_CAPACITY 2000000

typedef struct jp2k_tagtree_node {
    int value;
    int low;
    int known;
    struct jp2k_tagtree_node *parent;
} jp2k_tagtree_node;

typedef struct jp2k_tagtree {
    int leavesAcross;
    int leavesDown;
    int nodeCount;
    jp2k_tagtree_node *nodes; /* leaves first (raster order), root last */
} jp2k_tagtree;

typedef struct jp2k_cblk {
    int passes; /* 0: not included */
    int length;
    int lblock;
    int zeroBitPlanes;
    const uint8_t *data;
} jp2k_cblk;

typedef struct jp2k_precinct {
    int blockCount;
    int blocksAcross;
    int blocksDown;
    jp2k_cblk *blocks;
    int currentBlock;
    jp2k_tagtree *inclusion;
    jp2k_tagtree *zeroBitPlanes;
} jp2k_precinct;

typedef struct jp2k_band {
    int width;
    int height;
    int precinctCount;
    jp2k_precinct *precincts;
    int currentPrecinct;
} jp2k_band;

typedef struct jp2k_resolution {
    int bandCount;
    jp2k_band *bands;
    int currentBand;
} jp2k_resolution;

/* Bit stream over packet headers: most significant bit first, seven bits in
   a byte that follows 0xFF. */
typedef struct jp2k_stream {
    uint8_t *cur;
    size_t position;   /* byte offset from base */
    unsigned bitBuffer;
    int bitsLeft;      /* reading: bits left in the current byte; writing: free bits */
    int ownsBuffer;
    int writes;
    size_t start;
    /* bounds */
    uint8_t *base;
    size_t limit;      /* bytes usable from base */
    int bitsUsed;      /* writing: bits put into the current byte */
    int lastByte;      /* last byte read or stored, -1 for none */
} jp2k_stream;

typedef struct jp2k_cmpnt {
    int offset;
    int size;
    int width;
    int resolutionCount;
    int height;
    jp2k_resolution *resolutionRecords;
    jp2k_stream *stream;
    int *widths;
    int *heights;
    int blockCount;
    const uint8_t *data;
    int rawTableLength;
    int rawBodyBytes;
    int packetLengths[JP2K_MAX_PACKETS];
    int packetCount;
    int packetIndex;
    int dataSize;      /* bytes readable from data (bound of every read) */
    int present;       /* writing: data was put for this component */
} jp2k_cmpnt;

typedef struct jp2k_frame {
    int sourceKind;
    int mode;
    int addExtraSot;
    int addTlm;
    int addPlm;
    int fd;
    uint8_t *buffer;
    int capacity;
    int size;
    int srcFrameType;
    int destFrameType;
    int components;
    int tileParts;
    int tlmEntries, tlmPsize, tlmTsize;
    int width, height;
    int bitDepth;
    int samplingFactor;
    int resolutions;
    int progressionOrder;
    int layers;
    uint8_t colourTransform;
    int codeBlockSize;
    uint8_t codeBlockStyle;
    int transform;
    uint8_t quantStyle;
    uint8_t guardBits;
    uint16_t stepSizes[JP2K_MAX_STEP_SIZES];
    int headerLength;
    int dataLength;
    jp2k_cmpnt component[3];
    /* private */
    int isOpen;
    int ownsBuffer;
} jp2k_frame;

/* Frame object and calls. */
jp2k_frame *jp2k_frame_create(void);
void jp2k_frame_destroy(jp2k_frame *frame);
int jp2k_frame_open_memory(jp2k_frame *frame, uint8_t *buffer, int size, int openFlag);
int jp2k_frame_open(jp2k_frame *frame, const char *path, int openFlag);
int jp2k_frame_close(jp2k_frame *frame);

int jp2k_frame_set_src_frame_type(jp2k_frame *frame, int type);
int jp2k_frame_set_dest_frame_type(jp2k_frame *frame, int type);
int jp2k_frame_set_sampling_factor(jp2k_frame *frame, int factor);
int jp2k_frame_set_color_xform(jp2k_frame *frame, int flag);
int jp2k_frame_set_dest_add_PLM(jp2k_frame *frame, int on);
int jp2k_frame_set_dest_add_TLM(jp2k_frame *frame, int on);
int jp2k_frame_set_dest_add_extra_SOT(jp2k_frame *frame, int on);

int jp2k_frame_get_prog_order(const jp2k_frame *frame);
int jp2k_frame_get_cblk_size(const jp2k_frame *frame);
int jp2k_frame_get_wavelet(const jp2k_frame *frame);
int jp2k_frame_get_color_xform(const jp2k_frame *frame);
int jp2k_frame_get_sampling_factor(const jp2k_frame *frame);
int jp2k_frame_get_width(const jp2k_frame *frame);
int jp2k_frame_get_height(const jp2k_frame *frame);
int jp2k_frame_get_bitdepth(const jp2k_frame *frame);

/* Writes the components of `type` as a standalone codestream into `out`,
   which holds JP2K_FRAME_BUFFER_SIZE bytes; returns its length, 0 on failure. */
int jp2k_frame_get_component(jp2k_frame *frame, uint8_t *out, int type);
/* The same with an explicit capacity of `out`. */
int jp2k_frame_get_component_n(jp2k_frame *frame, uint8_t *out, size_t capacity, int type);
/* Parses one component codestream or raw code-block frame into a writing
   frame. The frame copies from `data` only when it is closed: the data must
   stay valid until then. */
int jp2k_frame_put_component(jp2k_frame *frame, const uint8_t *data, int length, int type);

#ifdef __cplusplus
}
#endif

#endif
