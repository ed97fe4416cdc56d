// The kit layer over OpenJPEG 2.5: messages, the in-memory target, the
// argument list's translation to OpenJPEG coding parameters (ISO/IEC 15444-1
// Annex A marker values), and decoding with our own colour conversion.
#include "kit.h"
#include "streaminfo/mj2.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <grok.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <openjpeg.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Messages

void kdu_stream_message::put_text(const char *t)
{
    if (!t)
        return;
    if (t[0] == '\n')
        text += ' ';
    else
        text += t;
}

void kdu_stream_message::flush(bool endOfMessage)
{
    if (endOfMessage && throwAtEnd == 1)
        throw int(0);
    text = "Debug: ";
}

kdu_message_formatter::kdu_message_formatter(kdu_message *sink, int lineWidth, int maxIndent)
    : m_sink(sink), m_lineWidth(lineWidth), m_maxIndent(maxIndent)
{
}

void kdu_message_formatter::put_text(const char *text)
{
    collect(text);
}

void kdu_message_formatter::collect(const char *text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += text;
}

bool kdu_message_formatter::pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending.empty();
}

void kdu_message_formatter::discard()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
}

void kdu_message_formatter::flush(bool endOfMessage)
{
    if (!endOfMessage)
        return;
    std::string all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        all.swap(m_pending);
    }
    // Lines of at most m_lineWidth characters, broken at blanks.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= all.size()) {
        size_t nl = all.find('\n', start);
        std::string para = all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        while (int(para.size()) > m_lineWidth) {
            size_t cut = para.rfind(' ', size_t(m_lineWidth));
            if (cut == std::string::npos || cut == 0)
                cut = size_t(m_lineWidth);
            lines.push_back(para.substr(0, cut));
            para.erase(0, cut);
            while (!para.empty() && para[0] == ' ')
                para.erase(0, 1);
        }
        if (!para.empty())
            lines.push_back(para);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    (void)m_maxIndent;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            m_sink->put_text("\n");
        m_sink->put_text(lines[i].c_str());
    }
    m_sink->flush(true);
}

namespace {
thread_local kdu_message_formatter *t_warnings = nullptr;
thread_local kdu_message_formatter *t_errors = nullptr;
} // namespace

void kdu_customize_warnings(kdu_message_formatter *formatter)
{
    t_warnings = formatter;
}

void kdu_customize_errors(kdu_message_formatter *formatter)
{
    t_errors = formatter;
}

kdu_message_formatter *kdu_current_warnings()
{
    return t_warnings;
}

kdu_message_formatter *kdu_current_errors()
{
    return t_errors;
}

void kdu_error(const std::string &text)
{
    if (t_errors) {
        t_errors->put_text(text.c_str());
        t_errors->flush(true);
    }
    throw int(0);
}

void kdu_warning(const std::string &text)
{
    if (t_warnings) {
        t_warnings->put_text(text.c_str());
        t_warnings->flush(true);
    }
}

KitHandlerScope::KitHandlerScope(kdu_message_formatter *warnings, kdu_message_formatter *errors)
    : m_oldWarnings(t_warnings), m_oldErrors(t_errors)
{
    t_warnings = warnings;
    t_errors = errors;
}

KitHandlerScope::~KitHandlerScope()
{
    t_warnings = m_oldWarnings;
    t_errors = m_oldErrors;
}

// ---------------------------------------------------------------------------
// In-memory target

kdu_buffer_compressed_target::kdu_buffer_compressed_target(uint8_t *buffer, uint64_t capacity)
    : m_buffer(buffer), m_capacity(capacity)
{
}

bool kdu_buffer_compressed_target::write(const uint8_t *data, uint64_t n)
{
    if (m_rewriting && m_position + n > m_rewriteLimit)
        n = m_rewriteLimit > m_position ? m_rewriteLimit - m_position : 0;
    if (!m_buffer || m_position + n >= m_capacity)
        return false;
    memcpy(m_buffer + m_position, data, n);
    m_position += n;
    m_highest = std::max(m_highest, m_position);
    return true;
}

bool kdu_buffer_compressed_target::start_rewrite(uint64_t backtrack)
{
    if (m_rewriting || backtrack > m_position)
        return false;
    m_rewriting = true;
    m_rewriteLimit = m_position;
    m_rewriteReturn = m_position;
    m_position -= backtrack;
    return true;
}

bool kdu_buffer_compressed_target::end_rewrite()
{
    if (!m_rewriting)
        return false;
    m_rewriting = false;
    m_position = m_rewriteReturn;
    return true;
}

bool kdu_buffer_compressed_target::seek(uint64_t position)
{
    if (position >= m_capacity)
        return false;
    if (position > m_highest) {
        memset(m_buffer + m_highest, 0, position - m_highest);
        m_highest = position;
    }
    m_position = position;
    return true;
}

// ---------------------------------------------------------------------------
// Argument list

namespace {

struct SwitchInfo {
    const char *name;
    bool value;
};

const SwitchInfo kSwitches[] = {{"-rate", true}, {"-slope", true}, {"-num_threads", true},
    {"-double_buffering", true}, {"-com", true}, {"-roi", true}, {"-jp2_space", true},
    {"-jp2_aspect", true}, {"-jp2_alpha", false}, {"-jp2_box", true}, {"-jpx_space", true},
    {"-jpx_layers", true}, {"-frag", true}, {"-rotate", true}, {"-precise", false}, {"-full", false},
    {"-tolerance", true}, {"-flush_period", true}, {"-no_info", false}, {"-no_weights", false},
    {"-no_palette", false}, {"-cpu", false}, {"-mem", false}, {"-quiet", false}, {"-record", true}};

// Attributes the layer translates, or takes without effect where OpenJPEG
// has no counterpart (visual weights, a second per-resolution limit).
const std::set<std::string> kAttributes = {"Clayers", "Corder", "Cblk", "Cuse_precincts",
    "Cprecincts", "Clevels", "ORGtparts", "ORGgen_tlm", "ORGgen_plt", "Porder", "Creversible",
    "Ckernels", "Cycc", "Cmct", "Cuse_sop", "Cuse_eph", "Cmodes", "Qguard", "Qderived", "Creslengths",
    "Sprofile", "Scap", "Sextensions", "Ssize", "Sorigin", "Stiles", "Stile_origin", "Sdims",
    "Sprecision", "Ssigned", "Mprecision", "Msigned", "Scomponents", "Ssampling", "Calign_blk_last",
    "Cads", "Cdfs", "Cdecomp", "Catk", "Cweight", "Clev_weights", "Cband_weights"};

using Tuple = std::vector<std::string>;

std::vector<std::string> splitTop(const std::string &v)
{
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char ch : v) {
        if (ch == '{' || ch == '(')
            ++depth;
        if (ch == '}' || ch == ')')
            --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

// "{a,b},{c,d}" -> {{a,b},{c,d}}; "a,b" -> {{a},{b}}.
std::vector<Tuple> tuples(const std::string &v)
{
    std::vector<Tuple> out;
    for (std::string item : splitTop(v)) {
        if (item.size() >= 2 && item.front() == '{' && item.back() == '}')
            item = item.substr(1, item.size() - 2);
        Tuple t;
        size_t s = 0;
        while (true) {
            size_t c = item.find(',', s);
            t.push_back(item.substr(s, c == std::string::npos ? std::string::npos : c - s));
            if (c == std::string::npos)
                break;
            s = c + 1;
        }
        out.push_back(t);
    }
    return out;
}

int toInt(const std::string &s, const std::string &attr)
{
    try {
        size_t used = 0;
        long v = std::stol(s, &used);
        if (used != s.size() || v < INT32_MIN || v > INT32_MAX)
            throw 1;
        return int(v);
    } catch (...) {
        kdu_error("Malformed value \"" + s + "\" of the attribute \"" + attr + "\".");
    }
}

bool toBool(const std::string &s, const std::string &attr)
{
    if (s == "yes")
        return true;
    if (s == "no")
        return false;
    kdu_error("Malformed value \"" + s + "\" of the attribute \"" + attr + "\": expected \"yes\" or \"no\".");
}

OPJ_PROG_ORDER toOrder(const std::string &s, const std::string &attr)
{
    static const char *names[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
    for (int i = 0; i < 5; ++i)
        if (s == names[i])
            return OPJ_PROG_ORDER(i);
    kdu_error("Malformed value \"" + s + "\" of the attribute \"" + attr + "\".");
}

} // namespace

bool kitIsSwitch(const std::string &token, bool *takesValue)
{
    for (const SwitchInfo &s : kSwitches)
        if (token == s.name) {
            if (takesValue)
                *takesValue = s.value;
            return true;
        }
    return false;
}

KitCompressor::KitCompressor(KitArgs args) : m_args(std::move(args)) {}

const KitCompressor::Attribute *KitCompressor::find(const std::string &name, int component) const
{
    const Attribute *found = nullptr;
    for (const Attribute &a : m_attributes)
        if (a.name == name && (a.component == component || (component >= 0 && a.component < 0 && !found)))
            found = &a;
    return found;
}

void KitCompressor::prepare()
{
    m_attributes.clear();
    for (size_t i = 0; i < m_args.size(); ++i) {
        const std::string &t = m_args[i];
        if (t.empty())
            continue;
        if (t[0] == '-') {
            bool value = false;
            if (!kitIsSwitch(t, &value))
                kdu_error("Unrecognized argument \"" + t + "\".");
            std::string v;
            if (value) {
                if (i + 1 >= m_args.size())
                    kdu_error("The \"" + t + "\" argument requires a value.");
                v = m_args[++i];
            }
            if (t == "-rate") {
                try {
                    m_rate = std::stod(v);
                } catch (...) {
                    m_rate = 0;
                }
                if (!(m_rate > 0))
                    kdu_error("The \"-rate\" argument requires a strictly positive bit-rate, not \"" + v + "\".");
                m_haveRate = true;
            } else if (t == "-num_threads") {
                m_threads = toInt(v, t);
                if (m_threads < 0 || m_threads > 256)
                    kdu_error("The \"-num_threads\" argument requires a count from 0 to 256.");
            } else if (t == "-jp2_space") {
                m_jp2Space = v;
            } else if (t == "-com") {
                m_comment = v;
            }
            continue;
        }
        size_t eq = t.find('=');
        if (eq == std::string::npos || eq == 0)
            kdu_error("Unrecognized argument \"" + t + "\".");
        Attribute a;
        a.name = t.substr(0, eq);
        a.value = t.substr(eq + 1);
        size_t colon = a.name.find(':');
        if (colon != std::string::npos) {
            std::string q = a.name.substr(colon + 1);
            a.name.resize(colon);
            if (q.size() < 2 || q[0] != 'C')
                kdu_error("Unrecognized qualifier in \"" + t + "\".");
            a.component = toInt(q.substr(1), a.name);
        }
        if (!kAttributes.count(a.name))
            kdu_error("Unrecognized attribute \"" + a.name + "\".");
        m_attributes.push_back(a);
    }
    applySize();
    m_prepared = true;
}

void KitCompressor::applySize()
{
    m_dims.clear();
    int components = 0;
    if (const Attribute *a = find("Scomponents"))
        components = toInt(a->value, a->name);
    std::vector<Tuple> dims, prec, sign, samp;
    if (const Attribute *a = find("Sdims"))
        dims = tuples(a->value);
    const Attribute *p = find("Sprecision");
    if (!p)
        p = find("Mprecision");
    if (p)
        prec = tuples(p->value);
    const Attribute *s = find("Ssigned");
    if (!s)
        s = find("Msigned");
    if (s)
        sign = tuples(s->value);
    if (const Attribute *a = find("Ssampling"))
        samp = tuples(a->value);
    if (components <= 0)
        components = int(std::max(dims.size(), prec.size()));
    if (components > 16384)
        kdu_error("Too many image components.");
    if (dims.empty())
        return; // the readers report the missing dimensions
    m_dx.assign(size_t(components), 1);
    m_dy.assign(size_t(components), 1);
    for (int c = 0; c < components; ++c) {
        const Tuple &d = dims[std::min(size_t(c), dims.size() - 1)];
        if (d.size() != 2)
            kdu_error("Malformed value of the attribute \"Sdims\".");
        kdu_image_dim dim;
        dim.height = toInt(d[0], "Sdims");
        dim.width = toInt(d[1], "Sdims");
        if (!prec.empty())
            dim.bitDepth = toInt(prec[std::min(size_t(c), prec.size() - 1)][0], "Sprecision");
        bool sgn = !sign.empty() && toBool(sign[std::min(size_t(c), sign.size() - 1)][0], "Ssigned");
        if (sgn)
            dim.bitDepth = -dim.bitDepth;
        if (!samp.empty()) {
            const Tuple &t = samp[std::min(size_t(c), samp.size() - 1)];
            if (t.size() != 2)
                kdu_error("Malformed value of the attribute \"Ssampling\".");
            m_dy[size_t(c)] = toInt(t[0], "Ssampling");
            m_dx[size_t(c)] = toInt(t[1], "Ssampling");
            if (m_dx[size_t(c)] < 1 || m_dy[size_t(c)] < 1 || m_dx[size_t(c)] > 255 || m_dy[size_t(c)] > 255)
                kdu_error("Malformed value of the attribute \"Ssampling\".");
        }
        m_dims.push_back(dim);
    }
}

namespace {

struct MemStream {
    kdu_buffer_compressed_target *target = nullptr;
    bool overflow = false;
    const uint8_t *in = nullptr;
    uint64_t inSize = 0;
    uint64_t pos = 0;
};

OPJ_SIZE_T memWrite(void *buf, OPJ_SIZE_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (!m->target->write(static_cast<const uint8_t *>(buf), n)) {
        m->overflow = true;
        return OPJ_SIZE_T(-1);
    }
    return n;
}

OPJ_OFF_T memWriteSkip(OPJ_OFF_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    OPJ_OFF_T to = OPJ_OFF_T(m->target->position()) + n;
    if (to < 0 || !m->target->seek(uint64_t(to))) {
        m->overflow = true;
        return -1;
    }
    return n;
}

OPJ_BOOL memWriteSeek(OPJ_OFF_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (n < 0 || !m->target->seek(uint64_t(n))) {
        m->overflow = true;
        return OPJ_FALSE;
    }
    return OPJ_TRUE;
}

OPJ_SIZE_T memRead(void *buf, OPJ_SIZE_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (m->pos >= m->inSize)
        return OPJ_SIZE_T(-1);
    uint64_t k = std::min<uint64_t>(n, m->inSize - m->pos);
    memcpy(buf, m->in + m->pos, k);
    m->pos += k;
    return k;
}

OPJ_OFF_T memReadSkip(OPJ_OFF_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (n < 0) {
        if (uint64_t(-n) > m->pos)
            return -1;
        m->pos -= uint64_t(-n);
        return n;
    }
    uint64_t room = m->inSize > m->pos ? m->inSize - m->pos : 0;
    uint64_t k = std::min<uint64_t>(uint64_t(n), room);
    m->pos += k;
    return OPJ_OFF_T(k);
}

OPJ_BOOL memReadSeek(OPJ_OFF_T n, void *user)
{
    auto *m = static_cast<MemStream *>(user);
    if (n < 0 || uint64_t(n) > m->inSize)
        return OPJ_FALSE;
    m->pos = uint64_t(n);
    return OPJ_TRUE;
}

void onWarning(const char *msg, void *user)
{
    // Warnings leave no trace; they are collected and dropped.
    (void)msg;
    (void)user;
}

void onError(const char *msg, void *user)
{
    auto *f = static_cast<kdu_message_formatter *>(user);
    if (!f || !msg)
        return;
    std::string m(msg);
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r'))
        m.pop_back();
    if (f->pending())
        f->collect("\n");
    f->collect(m.c_str());
}

void onInfo(const char *, void *) {}

struct CodecDel {
    void operator()(opj_codec_t *c) const { opj_destroy_codec(c); }
};
struct StreamDel {
    void operator()(opj_stream_t *s) const { opj_stream_destroy(s); }
};
struct ImageDel {
    void operator()(opj_image_t *i) const { opj_image_destroy(i); }
};

// Ends an OpenJPEG failure as a kit error carrying OpenJPEG's own text.
[[noreturn]] void raise(kdu_message_formatter *errors, const std::string &fallback)
{
    if (errors && errors->pending()) {
        errors->flush(true);
        throw int(0);
    }
    kdu_error(fallback);
}

const char kNotEnoughMemory[] = "The picture could not be coded: not enough memory.";

// Ends a coding that failed, `cause` the errno its calls left. OpenJPEG
// and Grok say nothing of an allocation they were refused, or only what
// they were doing ("Cannot encode tile"): the allocator's errno says it.
[[noreturn]] void raiseCoding(kdu_message_formatter *errors, int cause)
{
    if (cause == ENOMEM) {
        if (errors)
            errors->discard();
        kdu_error(kNotEnoughMemory);
    }
    raise(errors, "The picture could not be coded.");
}

} // namespace

namespace {

// Everything a coder needs, translated and checked once from the list.
struct OpjJob {
    opj_cparameters_t p;
    std::vector<opj_image_cmptparm_t> cp;
    std::vector<std::string> extra; // OpenJPEG's extra options
    int width, height;
    OPJ_COLOR_SPACE space;
    double rate;        // "-rate", 0 for none
    double targetBytes; // the layer's bytes, 0 for no bound
    int cinema;         // 3 or 4: the digital-cinema profile
    int threads;
    std::string comment;
    int guardBits;
    bool tlm, plt;
    int maxComp; // bytes per component, 0 for no bound
};

void compressOpenJpeg(const OpjJob &job, std::vector<kdu_image_in_base *> &readers, const kdu_image_dims &dims,
    kdu_buffer_compressed_target &target, kdu_message_formatter *warnings, kdu_message_formatter *errors,
    const std::function<void()> &inputRead);
uint64_t findCodestream(const kdu_buffer_compressed_target &target);
uint64_t codestreamBytes(const kdu_buffer_compressed_target &target);

} // namespace

void KitCompressor::compress(std::vector<kdu_image_in_base *> &readers, kdu_buffer_compressed_target &target,
    uint64_t &codestreamOffset, kdu_message_formatter *warnings, kdu_message_formatter *errors)
{
    (void)warnings;
    if (!m_prepared)
        prepare();
    if (m_dims.empty() || readers.size() < m_dims.size())
        kdu_error("The image components are not described: \"Sdims\", \"Sprecision\" and \"Ssigned\" are needed.");

    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.numresolution = 6; // five decomposition levels
    p.irreversible = 1;
    p.tcp_numlayers = 1;
    std::vector<std::string> extra;
    int numComps = int(m_dims.size());
    bool ycc = numComps == 3;
    int maxComp = 0;
    int guardBits = -1;
    bool tlm = false, plt = false;

    for (const Attribute &a : m_attributes) {
        const std::string &n = a.name, &v = a.value;
        std::vector<Tuple> t = tuples(v);
        if (n == "Clayers") {
            p.tcp_numlayers = toInt(v, n);
            if (p.tcp_numlayers < 1 || p.tcp_numlayers > 100)
                kdu_error("Malformed value of the attribute \"Clayers\".");
        } else if (n == "Corder") {
            p.prog_order = toOrder(v, n);
        } else if (n == "Cblk") {
            if (t.size() != 1 || t[0].size() != 2)
                kdu_error("Malformed value of the attribute \"Cblk\".");
            p.cblockh_init = toInt(t[0][0], n);
            p.cblockw_init = toInt(t[0][1], n);
        } else if (n == "Cuse_precincts") {
            toBool(v, n);
        } else if (n == "Cprecincts") {
            if (t.size() > OPJ_J2K_MAXRLVLS)
                kdu_error("Too many precinct sizes.");
            p.res_spec = int(t.size());
            for (size_t i = 0; i < t.size(); ++i) {
                if (t[i].size() != 2)
                    kdu_error("Malformed value of the attribute \"Cprecincts\".");
                p.prch_init[i] = toInt(t[i][0], n);
                p.prcw_init[i] = toInt(t[i][1], n);
            }
            p.csty |= 0x01;
        } else if (n == "Clevels") {
            int levels = toInt(v, n);
            if (levels < 0 || levels > 32)
                kdu_error("Malformed value of the attribute \"Clevels\".");
            p.numresolution = levels + 1;
        } else if (n == "ORGtparts") {
            if (v != "C" && v != "R" && v != "L")
                kdu_error("Malformed value of the attribute \"ORGtparts\".");
            p.tp_on = 1;
            p.tp_flag = v[0];
        } else if (n == "ORGgen_tlm") {
            if (toInt(v, n) > 0)
                tlm = true;
        } else if (n == "ORGgen_plt") {
            if (toBool(v, n))
                plt = true;
        } else if (n == "Porder") {
            if (t.size() > 32)
                kdu_error("Too many progression changes.");
            p.numpocs = OPJ_UINT32(t.size());
            for (size_t i = 0; i < t.size(); ++i) {
                if (t[i].size() != 6)
                    kdu_error("Malformed value of the attribute \"Porder\".");
                opj_poc_t &poc = p.POC[i];
                poc.tile = 1;
                poc.resno0 = OPJ_UINT32(toInt(t[i][0], n));
                poc.compno0 = OPJ_UINT32(toInt(t[i][1], n));
                poc.layno1 = OPJ_UINT32(toInt(t[i][2], n));
                poc.resno1 = OPJ_UINT32(toInt(t[i][3], n));
                poc.compno1 = OPJ_UINT32(toInt(t[i][4], n));
                poc.prg1 = toOrder(t[i][5], n);
            }
        } else if (n == "Creversible") {
            p.irreversible = toBool(v, n) ? 0 : 1;
        } else if (n == "Ckernels") {
            if (v == "W9X7")
                p.irreversible = 1;
            else if (v == "W5X3")
                p.irreversible = 0;
            else
                kdu_error("Malformed value of the attribute \"Ckernels\".");
        } else if (n == "Cycc") {
            ycc = toBool(v, n);
        } else if (n == "Cmct") {
            if (toInt(v, n) != 0)
                kdu_error("Multi-component transforms other than 0 are not supported.");
        } else if (n == "Cuse_sop") {
            if (toBool(v, n))
                p.csty |= 0x02;
        } else if (n == "Cuse_eph") {
            if (toBool(v, n))
                p.csty |= 0x04;
        } else if (n == "Cmodes") {
            int mode = 0;
            for (const std::string &m : splitTop(v)) {
                std::string rest = m;
                size_t bar;
                do {
                    bar = rest.find('|');
                    std::string one = rest.substr(0, bar);
                    if (one == "0") {
                    } else if (one == "BYPASS")
                        mode |= 1;
                    else if (one == "RESET")
                        mode |= 2;
                    else if (one == "RESTART")
                        mode |= 4;
                    else if (one == "CAUSAL")
                        mode |= 8;
                    else if (one == "ERTERM")
                        mode |= 16;
                    else if (one == "SEGMARK")
                        mode |= 32;
                    else
                        kdu_error("Malformed value of the attribute \"Cmodes\".");
                    if (bar != std::string::npos)
                        rest = rest.substr(bar + 1);
                } while (bar != std::string::npos);
            }
            p.mode = mode;
        } else if (n == "Qguard") {
            guardBits = toInt(v, n);
            if (guardBits < 0 || guardBits > 7)
                kdu_error("Malformed value of the attribute \"Qguard\".");
        } else if (n == "Qderived") {
            if (toBool(v, n))
                kdu_error("Derived quantization is not supported.");
        } else if (n == "Creslengths") {
            int limit = toInt(t[0][0], n);
            if (a.component < 0)
                p.max_cs_size = limit;
            else if (limit > 0)
                maxComp = maxComp ? std::min(maxComp, limit) : limit;
        } else if (n == "Sprofile") {
            if (v == "PROFILE0")
                p.rsiz = OPJ_PROFILE_0;
            else if (v == "PROFILE1")
                p.rsiz = OPJ_PROFILE_1;
            else if (v == "PROFILE2" || v == "PART2")
                p.rsiz = OPJ_PROFILE_NONE;
            else if (v == "CINEMA2K")
                p.rsiz = OPJ_PROFILE_CINEMA_2K;
            else if (v == "CINEMA4K")
                p.rsiz = OPJ_PROFILE_CINEMA_4K;
            else
                kdu_error("Malformed value of the attribute \"Sprofile\".");
        } else if (n == "Scap" || n == "Calign_blk_last" || n == "Cuse_precincts") {
            for (const Tuple &x : t)
                for (const std::string &b : x)
                    if (toBool(b, n))
                        kdu_error("The attribute \"" + n + "\" is not supported with the value \"yes\".");
        } else if (n == "Sextensions" || n == "Cads" || n == "Cdfs" || n == "Catk") {
            if (toInt(v, n) != 0)
                kdu_error("The attribute \"" + n + "\" is not supported with a value other than 0.");
        } else if (n == "Cdecomp") {
            if (v != "B(-:-:-)")
                kdu_error("The attribute \"Cdecomp\" is not supported with a value other than \"B(-:-:-)\".");
        } else if (n == "Stiles") {
            if (t.size() != 1 || t[0].size() != 2)
                kdu_error("Malformed value of the attribute \"Stiles\".");
            p.cp_tdy = toInt(t[0][0], n);
            p.cp_tdx = toInt(t[0][1], n);
        } else if (n == "Sorigin") {
            if (t.size() != 1 || t[0].size() != 2)
                kdu_error("Malformed value of the attribute \"Sorigin\".");
            p.image_offset_y0 = toInt(t[0][0], n);
            p.image_offset_x0 = toInt(t[0][1], n);
        }
        // Ssize, Sdims, Sprecision, Ssigned, Scomponents, Ssampling: size
        // description (applySize). Weights: no OpenJPEG counterpart.
    }
    if (maxComp > 0)
        p.max_comp_size = maxComp;
    // The kit's default is one guard bit, as the 2K cinema profile asks;
    // the 4K profile asks for two (OpenJPEG's own default is two).
    if (guardBits < 0)
        guardBits = m_cinema == 4 ? 2 : 1;
    extra.push_back("GUARD_BITS=" + std::to_string(guardBits));
    if (tlm)
        extra.push_back("TLM=YES");
    if (plt)
        extra.push_back("PLT=YES");

    // The image.
    std::vector<opj_image_cmptparm_t> cp(static_cast<size_t>(numComps));
    int width = 0, height = 0;
    for (int c = 0; c < numComps; ++c) {
        const kdu_image_dim &d = m_dims[size_t(c)];
        opj_image_cmptparm_t &x = cp[size_t(c)];
        memset(&x, 0, sizeof x);
        x.dx = OPJ_UINT32(m_dx[size_t(c)]);
        x.dy = OPJ_UINT32(m_dy[size_t(c)]);
        x.w = OPJ_UINT32(d.width);
        x.h = OPJ_UINT32(d.height);
        x.prec = OPJ_UINT32(std::abs(d.bitDepth));
        x.sgnd = d.bitDepth < 0;
        if (d.width <= 0 || d.height <= 0 || x.prec < 1 || x.prec > 31)
            kdu_error("Invalid image component dimensions or precision.");
        width = std::max(width, d.width * m_dx[size_t(c)]);
        height = std::max(height, d.height * m_dy[size_t(c)]);
        if (c > 0 && (x.dx != cp[0].dx || x.dy != cp[0].dy || x.prec != cp[0].prec))
            ycc = false;
    }
    if (const Attribute *a = find("Ssize")) {
        std::vector<Tuple> t = tuples(a->value);
        if (t.size() == 1 && t[0].size() == 2) {
            // The canvas must agree with the components it holds.
            int h = toInt(t[0][0], "Ssize"), w = toInt(t[0][1], "Ssize");
            if (h > height || w > width || h <= height - m_dy[0] || w <= width - m_dx[0])
                kdu_error("The attribute \"Ssize\" does not agree with the image component dimensions.");
            height = h;
            width = w;
        }
    }
    if (p.cp_tdx > 0 && p.cp_tdy > 0 && (p.cp_tdx < width || p.cp_tdy < height))
        p.tile_size_on = OPJ_TRUE;
    else
        p.cp_tdx = p.cp_tdy = 0;
    if (numComps != 3)
        ycc = false;
    p.tcp_mct = ycc ? 1 : 0;

    OPJ_COLOR_SPACE space = numComps >= 3 ? OPJ_CLRSPC_SRGB : numComps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_UNSPECIFIED;
    if (m_jp2Space == "sYCC")
        space = OPJ_CLRSPC_SYCC;
    else if (m_jp2Space == "sRGB")
        space = OPJ_CLRSPC_SRGB;
    else if (m_jp2Space == "sLUM")
        space = OPJ_CLRSPC_GRAY;
    else if (!m_jp2Space.empty())
        kdu_error("Unsupported colour space \"" + m_jp2Space + "\".");

    // Bytes the single layer may take: "-rate" over the picture area,
    // bounded by the frame limit.
    double targetBytes = p.max_cs_size > 0 ? double(p.max_cs_size) : 0;
    if (m_haveRate) {
        const double rateBytes = std::floor(m_rate * double(width) * double(height) / 8);
        if (targetBytes <= 0 || rateBytes < targetBytes)
            targetBytes = std::max(1.0, rateBytes);
    }

    OpjJob job{p, cp, extra, width, height, space, m_haveRate ? m_rate : 0, targetBytes, m_cinema, m_threads, m_comment,
        guardBits, tlm, plt, maxComp};
    compressOpenJpeg(job, readers, m_dims, target, warnings, errors, m_inputRead);

    // The codestream begins inside the contiguous-codestream box.
    codestreamOffset = findCodestream(target);
    if (codestreamOffset == 0)
        kdu_error("The coded file holds no codestream.");
}

namespace {

// One coding by OpenJPEG of `image` into the target (which is reset first);
// `cut` bits were taken off every sample.
void openJpegCode(const OpjJob &job, opj_image_t *image, int cut, kdu_buffer_compressed_target &target,
    kdu_message_formatter *warnings, kdu_message_formatter *errors)
{
    opj_cparameters_t p = job.p;
    const std::vector<opj_image_cmptparm_t> &cp = job.cp;
    const int numComps = int(cp.size());
    if (job.cinema && cut == 0) {
        // OpenJPEG writes the profile's codestream itself (POC in the main
        // header for 4K); it derives the layer's size from the byte limit,
        // which therefore carries "-rate" too.
        p.rsiz = job.cinema == 4 ? OPJ_PROFILE_CINEMA_4K : OPJ_PROFILE_CINEMA_2K;
        if (job.targetBytes > 0)
            p.max_cs_size = int(std::min(job.targetBytes, double(INT32_MAX)));
    } else if (job.cinema && job.targetBytes > 0) {
        // Fewer bits than the profile names: the profile's rules are set
        // one by one (the 2K set names them all) and the layer gets the
        // bytes.
        double raw = 0;
        for (int c = 0; c < numComps; ++c)
            raw += double(image->comps[c].w) * image->comps[c].h * image->comps[c].prec;
        p.max_cs_size = int(std::min(job.targetBytes, double(INT32_MAX)));
        p.cp_disto_alloc = 1;
        p.tcp_rates[0] = float(std::max(1.0, raw / 8 / job.targetBytes));
    } else if (job.rate > 0) {
        double ratio = double(numComps) * double(cp[0].prec) / (job.rate * double(cp[0].dx * cp[0].dy));
        p.cp_disto_alloc = 1;
        for (int l = 0; l < p.tcp_numlayers; ++l)
            p.tcp_rates[l] = float(ratio * double(1 << std::min(20, p.tcp_numlayers - 1 - l)));
    }
    std::vector<char> comment;
    if (!job.comment.empty()) {
        comment.assign(job.comment.begin(), job.comment.end());
        comment.push_back('\0');
        p.cp_comment = comment.data();
    }

    std::unique_ptr<opj_codec_t, CodecDel> codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec)
        kdu_error(kNotEnoughMemory);
    opj_set_info_handler(codec.get(), onInfo, nullptr);
    opj_set_warning_handler(codec.get(), onWarning, warnings);
    opj_set_error_handler(codec.get(), onError, errors);
    if (!opj_setup_encoder(codec.get(), &p, image))
        raise(errors, "The coding parameters were refused.");
    if (!job.extra.empty()) {
        std::vector<const char *> opts;
        for (const std::string &e : job.extra)
            opts.push_back(e.c_str());
        opts.push_back(nullptr);
        if (!opj_encoder_set_extra_options(codec.get(), opts.data()))
            raise(errors, "The coding options were refused.");
    }
    if (job.threads > 0)
        opj_codec_set_threads(codec.get(), job.threads);

    target.reset();
    MemStream ms;
    ms.target = &target;
    std::unique_ptr<opj_stream_t, StreamDel> stream(opj_stream_create(1 << 20, OPJ_FALSE));
    if (!stream)
        kdu_error(kNotEnoughMemory);
    opj_stream_set_user_data(stream.get(), &ms, nullptr);
    opj_stream_set_write_function(stream.get(), memWrite);
    opj_stream_set_skip_function(stream.get(), memWriteSkip);
    opj_stream_set_seek_function(stream.get(), memWriteSeek);
    errno = 0;
    bool ok = opj_start_compress(codec.get(), image, stream.get()) && opj_encode(codec.get(), stream.get()) &&
              opj_end_compress(codec.get(), stream.get());
    const int cause = errno;
    if (!ok || ms.overflow) {
        if (ms.overflow)
            kdu_error("The compressed data do not fit into the output buffer.");
        raiseCoding(errors, cause);
    }
}

// Moves the POC segment of the first tile-part header to the end of the main
// header, as the 4K profile wants it, where OpenJPEG puts it outside its
// cinema mode. The bytes only change places: the first tile-part and its TLM
// entry shrink by the segment, the main header grows by it.
void movePocToMainHeader(uint8_t *c, uint64_t n)
{
    auto u16 = [&](uint64_t at) { return unsigned(c[at] << 8 | c[at + 1]); };
    uint64_t pos = 2, tlm = 0;
    while (pos + 4 <= n && u16(pos) != 0xFF90) {
        if (u16(pos) == 0xFF55)
            tlm = pos;
        pos += 2 + u16(pos + 2);
    }
    const uint64_t sot = pos;
    if (sot + 12 > n || u16(sot) != 0xFF90)
        kdu_error("The coded file holds no codestream.");
    uint64_t poc = 0, at = sot + 12;
    while (at + 4 <= n && u16(at) != 0xFF93) {
        if (u16(at) == 0xFF5F) {
            poc = at;
            break;
        }
        at += 2 + u16(at + 2);
    }
    if (poc == 0)
        return;
    const uint64_t len = 2 + u16(poc + 2);
    if (poc + len > n)
        kdu_error("The coded file holds no codestream.");
    std::vector<uint8_t> segment(c + poc, c + poc + len);
    memmove(c + sot + len, c + sot, poc - sot);
    memcpy(c + sot, segment.data(), len);
    const uint64_t newSot = sot + len;
    storeBe32(c + newSot + 6, loadBe32(c + newSot + 6) - uint32_t(len));
    // The first TLM entry is the first tile-part's (ISO/IEC 15444-1 A.7.1).
    if (tlm) {
        const unsigned stlm = c[tlm + 5];
        const unsigned st = (stlm >> 4) & 3, sp = (stlm >> 6) & 1;
        const uint64_t entry = tlm + 6 + st;
        if (sp && entry + 4 <= sot)
            storeBe32(c + entry, loadBe32(c + entry) - uint32_t(len));
        else if (!sp && entry + 2 <= sot) {
            const unsigned v = u16(entry) - unsigned(len);
            c[entry] = uint8_t(v >> 8);
            c[entry + 1] = uint8_t(v);
        }
    }
}

// An OpenJPEG or Grok image's area on the canvas, as the job places it;
// raises a kit error for an image that could not be allocated.
template <typename Image> void placeImage(Image *image, const OpjJob &job)
{
    if (!image)
        kdu_error(kNotEnoughMemory);
    image->x0 = OPJ_UINT32(std::max(0, job.p.image_offset_x0));
    image->y0 = OPJ_UINT32(std::max(0, job.p.image_offset_y0));
    image->x1 = image->x0 + OPJ_UINT32(job.width);
    image->y1 = image->y0 + OPJ_UINT32(job.height);
}

// Grok's messages arrive in the coding thread (its pool has one thread):
// errors go to that thread's installed handler, the rest is dropped.
void onGrokError(const char *msg, void *)
{
    onError(msg, kdu_current_errors());
}

struct GrokImageDel {
    void operator()(grk_image *i) const { grk_object_unref(&i->obj); }
};
struct GrokCodecDel {
    void operator()(grk_codec *c) const { grk_object_unref(c); }
};
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Grok is started once per process with one thread: each frame is then coded
// in its caller's thread, beside the frames of the other callers, and the
// pool never outnumbers the callers (an object of two threads codes its clean
// 2K frames in one).
void startGrok()
{
    static std::once_flag once;
    std::call_once(once, [] {
        grk_initialize(nullptr, 1);
        grk_set_msg_handlers(nullptr, nullptr, nullptr, nullptr, onGrokError, nullptr);
    });
}

// A Grok image of the job's components, samples not yet set.
std::unique_ptr<grk_image, GrokImageDel> grokImage(const OpjJob &job)
{
    startGrok();
    const uint16_t numComps = uint16_t(job.cp.size());
    std::vector<grk_image_comp> cp(numComps);
    for (uint16_t c = 0; c < numComps; ++c) {
        memset(&cp[c], 0, sizeof cp[c]);
        cp[c].w = job.cp[c].w;
        cp[c].h = job.cp[c].h;
        cp[c].dx = uint8_t(job.cp[c].dx);
        cp[c].dy = uint8_t(job.cp[c].dy);
        cp[c].prec = uint8_t(job.cp[c].prec);
        cp[c].sgnd = job.cp[c].sgnd != 0;
    }
    const GRK_COLOR_SPACE space = job.space == OPJ_CLRSPC_SYCC ? GRK_CLRSPC_SYCC
                                  : job.space == OPJ_CLRSPC_GRAY ? GRK_CLRSPC_GRAY
                                  : job.space == OPJ_CLRSPC_SRGB ? GRK_CLRSPC_SRGB
                                                                 : GRK_CLRSPC_UNKNOWN;
    std::unique_ptr<grk_image, GrokImageDel> image(grk_image_new(numComps, cp.data(), space));
    placeImage(image.get(), job);
    return image;
}

// One coding by Grok of the picture at its own precision into the target
// (which is reset first), with the 2K profile's rules, of every coding pass.
// Grok's rate allocation leaves the last passes of a few code-blocks out even
// when the frame is well below its bytes, and counts the last pass it keeps
// of such a block longer than a decoder reads of it: FFmpeg's decoder reports
// each such block ("End mismatch"), and cinema servers' decoders are
// stricter. Coded whole, every block ends on its terminated last pass. A
// frame this coding brings to its bytes goes the other way anyway, so a
// coding of at least the frame's bytes is not kept: false, nothing copied.
// The output goes through an anonymous memory file, Grok 10's only output
// that can seek back to fill in its box and marker lengths.
bool grokCode(const OpjJob &job, grk_image *image, kdu_buffer_compressed_target &target)
{
    const opj_cparameters_t &p = job.p;
    grk_cparameters g;
    grk_compress_set_default_params(&g);
    g.cod_format = GRK_FMT_JP2;
    g.numlayers = uint16_t(p.tcp_numlayers);
    g.csty = uint8_t(p.csty);
    g.numgbits = uint8_t(job.guardBits);
    g.prog_order = GRK_PROG_ORDER(p.prog_order);
    g.numresolution = uint8_t(p.numresolution);
    g.cblockw_init = uint32_t(p.cblockw_init);
    g.cblockh_init = uint32_t(p.cblockh_init);
    g.cblk_sty = uint8_t(p.mode);
    g.irreversible = p.irreversible != 0;
    g.res_spec = uint32_t(p.res_spec);
    for (int i = 0; i < p.res_spec && i < GRK_J2K_MAXRLVLS; ++i) {
        g.prcw_init[i] = uint32_t(p.prcw_init[i]);
        g.prch_init[i] = uint32_t(p.prch_init[i]);
    }
    g.enableTilePartGeneration = p.tp_on != 0;
    g.newTilePartProgressionDivider = uint8_t(p.tp_flag);
    g.mct = uint8_t(p.tcp_mct);
    g.writeTLM = job.tlm;
    g.writePLT = job.plt;
    std::string comment = job.comment;
    if (!comment.empty()) {
        g.comment[0] = comment.data();
        g.comment_len[0] = uint16_t(std::min<size_t>(comment.size(), GRK_MAX_COMMENT_LENGTH));
        g.num_comments = 1;
    }
    g.allocationByRateDistoration = false;
    g.layer_rate[0] = 0;

    const int fd = memfd_create("tavrel-jp2k", MFD_CLOEXEC);
    if (fd < 0)
        kdu_error("Could not create the output stream.");
    FdCloser closer{fd};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    grk_stream_params sp;
    memset(&sp, 0, sizeof sp);
    sp.file = path.c_str();
    {
        std::unique_ptr<grk_codec, GrokCodecDel> codec(grk_compress_init(&sp, &g, image));
        if (!codec)
            raise(kdu_current_errors(), "The coding parameters were refused.");
        errno = 0;
        if (!grk_compress(codec.get(), nullptr))
            raiseCoding(kdu_current_errors(), errno);
    } // releasing the codec flushes and closes its stream

    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        kdu_error("The picture could not be coded.");
    if (double(st.st_size) >= job.targetBytes)
        return false;
    target.reset();
    uint8_t chunk[65536];
    for (off_t at = 0; at < st.st_size;) {
        const ssize_t got = pread(fd, chunk, size_t(std::min<off_t>(off_t(sizeof chunk), st.st_size - at)), at);
        if (got <= 0)
            kdu_error("The picture could not be coded.");
        if (!target.write(chunk, uint64_t(got)))
            kdu_error("The compressed data do not fit into the output buffer.");
        at += got;
    }
    return true;
}

// Bytes a coding of the 12-bit picture takes when no limit cuts it, guessed
// from every 32nd row: per component, the finest level's detail at every
// other sample, each predicted from its neighbours across, down and
// diagonally (a ramp predicts exactly), costs its magnitude's bits and a
// sign. The factor 1.7 was measured: on grain over a ramp at 32 to 8192
// codes of 16 bits the coding took 1.6 to 1.85 times what was counted, on
// FFmpeg's testsrc2 pictures 1.53. The same count with the p lowest
// bit-planes of every detail left out guesses how deep the limit cuts.
// Where the guess is wrong, a frame costs a second coding, never quality.
struct Plane {
    const int32_t *data;
    uint32_t w, h;
    size_t stride;
};

constexpr int kGuessedPlanes = 16;

struct Guess {
    // bytes[p]: the coding without the p lowest bit-planes of each detail.
    double bytes[kGuessedPlanes] = {};
};

Guess guessBytes(const std::vector<Plane> &planes)
{
    // Details by bit width: one of width k costs k - p bits and a sign once
    // its p lowest planes are left out.
    double widths[33] = {};
    double blocks = 0, sampled = 0;
    for (const Plane &k : planes) {
        blocks += double(k.w / 2) * double(k.h / 2);
        for (uint32_t r = 1; r + 1 < k.h; r += 32) {
            const int32_t *u = k.data + size_t(r - 1) * k.stride, *a = u + k.stride, *b = a + k.stride;
            for (uint32_t x = 1; x + 1 < k.w; x += 2) {
                const int32_t h = 2 * a[x] - a[x - 1] - a[x + 1], v = 2 * a[x] - u[x] - b[x];
                const int32_t d = 4 * a[x] - u[x - 1] - u[x + 1] - b[x - 1] - b[x + 1];
                ++widths[std::bit_width(uint32_t(std::abs(h)) >> 1)];
                ++widths[std::bit_width(uint32_t(std::abs(v)) >> 1)];
                ++widths[std::bit_width(uint32_t(std::abs(d)) >> 2)];
            }
            sampled += double((k.w - 1) / 2);
        }
    }
    Guess g;
    if (sampled <= 0)
        return g;
    for (int p = 0; p < kGuessedPlanes; ++p) {
        double bits = 0;
        for (int w = p + 1; w <= 32; ++w)
            bits += widths[w] * double(w - p + 1);
        g.bytes[p] = 1.7 * bits / 8 * blocks / sampled;
    }
    return g;
}

// Bits a 12-bit cinema frame is coded from fewer, by the guess. Rounding the
// samples to fewer bits adds an error the limit's cut leaves in place only
// where the limit cuts at least three bit-planes deeper: measured on grain
// over ramps and on testsrc2 at 2K and 4K, a cut of three planes less than
// the limit's costs under 0.2 dB per component against a coding at 12 bits,
// one of two planes less up to 0.7 dB (1 to 4 dB on clean pictures that the
// limit cuts by a plane or two). The fewer bits a sample gets, the higher the
// limit cuts, which bounds the cut: 4K frames at the 2K frame limit (0.4 bits
// per sample) lose up to four bit-planes.
int fewerBits(const Guess &guess, const OpjJob &job)
{
    int dropped = 0;
    while (dropped + 1 < kGuessedPlanes && guess.bytes[dropped] > job.targetBytes)
        ++dropped;
    double samples = 0;
    for (const opj_image_cmptparm_t &x : job.cp)
        samples += double(x.w) * x.h;
    const double bitsPerSample = job.targetBytes * 8 / samples;
    const int most = bitsPerSample >= 1 ? 2 : bitsPerSample >= 0.5 ? 3 : 4;
    return std::clamp(dropped - 3, 0, most);
}

// Codestream bytes of the JP2 file on the target and its largest tile-part
// (one per component with "ORGtparts=C").
void codestreamSizes(const kdu_buffer_compressed_target &target, uint64_t &bytes, uint64_t &largestPart)
{
    largestPart = 0;
    bytes = codestreamBytes(target);
    if (bytes == 0)
        return;
    const uint8_t *c = target.buffer() + findCodestream(target);
    uint64_t pos = 2;
    while (pos + 4 <= bytes && c[pos] == 0xFF && c[pos + 1] != 0x90)
        pos += 2 + ((uint64_t(c[pos + 2]) << 8) | c[pos + 3]);
    while (pos + 10 <= bytes && c[pos] == 0xFF && c[pos + 1] == 0x90) {
        const uint64_t psot = loadBe32(c + pos + 6);
        if (psot == 0)
            break;
        largestPart = std::max(largestPart, psot);
        pos += psot;
    }
}

// Whether a coding at the picture's precision stayed clearly below every
// byte limit, so that no limit cut it.
bool clearlyBelowLimits(const kdu_buffer_compressed_target &target, const OpjJob &job)
{
    uint64_t bytes = 0, largest = 0;
    codestreamSizes(target, bytes, largest);
    return bytes > 0 && double(bytes) < 0.95 * job.targetBytes &&
           (job.maxComp <= 0 || double(largest) < 0.95 * job.maxComp);
}

// Whether a first coding from fewer bits is kept: its codestream reached its
// bytes (the limit cut it). SIZ then names the picture's precision again, and
// a 4K POC moves to the main header.
bool keepReduced(kdu_buffer_compressed_target &target, double targetBytes, int numComps, int precision, bool fourK)
{
    const uint64_t bytes = codestreamBytes(target);
    if (double(bytes) < 0.95 * targetBytes)
        return false;
    uint8_t *c = target.buffer() + findCodestream(target);
    if (bytes < 42 + 3 * uint64_t(numComps) || c[2] != 0xFF || c[3] != 0x51)
        kdu_error("The coded file holds no codestream.");
    for (int i = 0; i < numComps; ++i)
        c[42 + 3 * i] = uint8_t(precision - 1);
    if (fourK)
        movePocToMainHeader(c, bytes);
    return true;
}

} // namespace

void kitPrepareCinemaHeap()
{
    // A process that codes digital-cinema frames keeps the heap it freed:
    // every frame allocates the same few hundred megabytes again, and giving
    // them back to the kernel after each frame made a third of the coding
    // time page faults and heap growth. Buffers of a 2K frame stay below the
    // mapping threshold (32 MiB, glibc's most). A thread's heap also grows
    // one page at a time by default, each growth a change of the process's
    // memory map that stalls the page faults of every other thread
    // (thousands per 2K frame): a heap gets 64 MiB of address space at once
    // (glibc's largest heap), whose pages are still only taken when written.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
        mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    });
}

namespace {

// Below this share of the byte limit by the estimate, a frame is coded at 12
// bits first.
constexpr double kClearlyBelow = 0.8;

void compressOpenJpeg(const OpjJob &job, std::vector<kdu_image_in_base *> &readers, const kdu_image_dims &dims,
    kdu_buffer_compressed_target &target, kdu_message_formatter *warnings, kdu_message_formatter *errors,
    const std::function<void()> &inputRead)
{
    if (job.cinema)
        kitPrepareCinemaHeap();
    std::vector<opj_image_cmptparm_t> cp = job.cp;
    const int numComps = int(cp.size());
    auto makeImage = [&](int cut) {
        std::vector<opj_image_cmptparm_t> c = cp;
        for (opj_image_cmptparm_t &x : c)
            x.prec -= OPJ_UINT32(cut);
        std::unique_ptr<opj_image_t, ImageDel> image(opj_image_create(OPJ_UINT32(numComps), c.data(), job.space));
        placeImage(image.get(), job);
        return image;
    };

    // Digital-cinema frames of 12-bit samples that the byte limit cuts deep
    // are coded from fewer bits: the lowest bit-planes, which the limit cuts
    // anyway, are never coded, and SIZ is set back to 12 bits, which restores
    // the scale (as the patch does for 8-bit pictures). A frame whose
    // codestream then stays clearly below its bytes was not cut by the limit
    // and is coded again at 12 bits, by the profile. A frame the limit cuts
    // by too few planes for that is coded once at 12 bits, by OpenJPEG.
    // A frame the limit will not cut, by the estimate, is coded once at 12
    // bits: a 2K frame by Grok (the faster coder per core, and as good as
    // OpenJPEG where no limit cuts; always Grok, so that the bytes do not
    // depend on how many threads an object has), a 4K frame by OpenJPEG. A
    // 2K coding that came near a limit after all is done again by OpenJPEG,
    // whose rate allocation Grok's does not match where the limit cuts.
    const int precision = int(cp[0].prec);
    bool reducible = job.cinema && precision == 12 && job.targetBytes > 0 && numComps == 3;
    for (const opj_image_cmptparm_t &x : cp)
        reducible = reducible && int(x.prec) == precision && !x.sgnd && x.dx == 1 && x.dy == 1;
    const bool grok = reducible && job.cinema == 3;

    // Rows through the readers, one component after the other, into the
    // image of the coder that codes first.
    auto readRows = [&](const std::vector<Plane> &into) {
        for (int c = 0; c < numComps; ++c) {
            const kdu_image_dim &d = dims[size_t(c)];
            for (int r = 0; r < d.height; ++r) {
                kdu_line_buf line;
                line.width = d.width;
                line.samples = const_cast<int32_t *>(into[size_t(c)].data) + size_t(r) * into[size_t(c)].stride;
                if (!readers[size_t(c)]->get(c, line, 0))
                    kdu_error("Image file for component " + std::to_string(c) + " terminated prematurely!");
            }
        }
    };
    auto openJpegPlanes = [&](const opj_image_t *of) {
        std::vector<Plane> v;
        for (int c = 0; c < numComps; ++c)
            v.push_back({of->comps[c].data, cp[size_t(c)].w, cp[size_t(c)].h, cp[size_t(c)].w});
        return v;
    };
    std::unique_ptr<opj_image_t, ImageDel> image;
    std::unique_ptr<grk_image, GrokImageDel> grokPicture;
    std::vector<Plane> planes;
    if (grok) {
        grokPicture = grokImage(job);
        for (int c = 0; c < numComps; ++c) {
            const grk_image_comp &k = grokPicture->comps[c];
            planes.push_back({k.data, k.w, k.h, k.stride});
        }
    } else {
        image = makeImage(0);
        planes = openJpegPlanes(image.get());
    }
    readRows(planes);
    if (image && inputRead)
        inputRead();

    const Guess guess = reducible ? guessBytes(planes) : Guess{};
    const bool clean = reducible && guess.bytes[0] < kClearlyBelow * job.targetBytes;
    if (clean && grok && grokCode(job, grokPicture.get(), target) && clearlyBelowLimits(target, job))
        return;
    if (!image) {
        // Grok coded its picture in place, or is not the coder: OpenJPEG's
        // image is read from the readers again.
        grokPicture.reset();
        for (kdu_image_in_base *r : readers)
            if (!r->rewind())
                kdu_error("The picture cannot be read a second time.");
        image = makeImage(0);
        readRows(openJpegPlanes(image.get()));
        if (inputRead)
            inputRead();
    }
    if (const int cut = reducible && !clean ? fewerBits(guess, job) : 0; cut > 0) {
        std::unique_ptr<opj_image_t, ImageDel> reduced = makeImage(cut);
        const int32_t top = (1 << (precision - cut)) - 1;
        for (int c = 0; c < numComps; ++c) {
            const size_t n = size_t(cp[size_t(c)].w) * cp[size_t(c)].h;
            const int32_t *a = image->comps[c].data;
            int32_t *b = reduced->comps[c].data;
            for (size_t i = 0; i < n; ++i)
                b[i] = std::min(top, (a[i] + (1 << (cut - 1))) >> cut);
        }
        openJpegCode(job, reduced.get(), cut, target, warnings, errors);
        if (keepReduced(target, job.targetBytes, numComps, precision, job.cinema == 4))
            return;
    }
    openJpegCode(job, image.get(), 0, target, warnings, errors);
}

// Codestream bytes of the JP2 file on the target, from its SOC.
uint64_t codestreamBytes(const kdu_buffer_compressed_target &target)
{
    const uint64_t start = findCodestream(target), n = target.length();
    return start == 0 || start >= n ? 0 : n - start;
}

// Offset of the codestream inside the contiguous-codestream box of a JP2
// file; 0 when there is none.
uint64_t findCodestream(const kdu_buffer_compressed_target &target)
{
    const uint8_t *codestream = nullptr;
    uint64_t length = 0;
    if (!jp2FindTopBox(target.buffer(), target.length(), "jp2c", &codestream, &length))
        return 0;
    return uint64_t(codestream - target.buffer());
}

} // namespace

// ---------------------------------------------------------------------------
// Decoding

void kitYccToRgb(const int32_t *y, const int32_t *cb, const int32_t *cr, int width, int height, int chromaDx,
    int chromaDy, int chromaWidth, int precision, uint8_t *bgra)
{
    const double offset = double(1 << (precision - 1));
    const double scale = 255.0 / double((1 << precision) - 1);
    chromaDx = std::max(1, chromaDx);
    chromaDy = std::max(1, chromaDy);
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            size_t ci = size_t(r / chromaDy) * size_t(chromaWidth) + size_t(std::min(x / chromaDx, chromaWidth - 1));
            double Y = y[size_t(r) * size_t(width) + size_t(x)];
            double Cb = cb[ci] - offset, Cr = cr[ci] - offset;
            double rgb[3] = {Y + 1.402 * Cr, Y - 0.344136 * Cb - 0.714136 * Cr, Y + 1.772 * Cb};
            uint8_t *o = bgra + (size_t(r) * size_t(width) + size_t(x)) * 4;
            for (int k = 0; k < 3; ++k) {
                double v = std::lround(rgb[k] * scale);
                o[2 - k] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
            o[3] = 255;
        }
    }
}

void kitCheckHeader(const uint8_t *data, uint64_t length, bool jp2, bool *malformed)
{
    if (malformed)
        *malformed = false;
    try {
        j2kCheckCodestreamHeader(data, length, jp2);
    } catch (const J2kRefusal &r) {
        if (malformed)
            *malformed = r.malformed;
        kdu_error(r.text);
    }
}

void kitDecode(const uint8_t *data, uint64_t length, bool jp2, bool sycc, KitPicture &out, kdu_message_formatter *warnings,
    kdu_message_formatter *errors, int reduce, uint64_t maxPixels)
{
    const uint8_t *codestream = data;
    uint64_t codestreamLength = length;
    if (jp2 && !jp2Codestream(data, length, codestream, codestreamLength))
        kdu_error("The JP2 file holds no codestream.");
    // Reading the header already sets up every tile: pictures out of range,
    // or larger than the caller can take, are told apart from SIZ alone.
    if (uint64_t sw = 0, sh = 0; sizPictureSize(codestream, codestreamLength, 0, sw, sh)) {
        if (const std::string why = pictureSizeRefusal(sw, sh); !why.empty())
            kdu_error(why);
        sizPictureSize(codestream, codestreamLength, reduce, sw, sh);
        if (sw * sh > maxPixels) {
            out.width = int(sw);
            out.height = int(sh);
            out.bgra.clear();
            return;
        }
    }
    try {
        checkDecodable(codestream, codestreamLength);
        if (jp2)
            checkPalette(data, length);
    } catch (const J2kRefusal &r) {
        kdu_error(r.text);
    }
    std::unique_ptr<opj_codec_t, CodecDel> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        kdu_error("Could not create the decoder.");
    opj_set_info_handler(codec.get(), onInfo, nullptr);
    opj_set_warning_handler(codec.get(), onWarning, warnings);
    opj_set_error_handler(codec.get(), onError, errors);
    opj_dparameters_t dp;
    opj_set_default_decoder_parameters(&dp);
    if (!opj_setup_decoder(codec.get(), &dp))
        raise(errors, "The decoder could not be set up.");
    // As many threads as the machine has processors, for one call.
    opj_codec_set_threads(codec.get(), int(std::max(1u, std::thread::hardware_concurrency())));
    MemStream ms;
    ms.in = data;
    ms.inSize = length;
    std::unique_ptr<opj_stream_t, StreamDel> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream)
        kdu_error("Could not create the input stream.");
    opj_stream_set_user_data(stream.get(), &ms, nullptr);
    opj_stream_set_user_data_length(stream.get(), length);
    opj_stream_set_read_function(stream.get(), memRead);
    opj_stream_set_skip_function(stream.get(), memReadSkip);
    opj_stream_set_seek_function(stream.get(), memReadSeek);
    opj_image_t *raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        if (raw)
            opj_image_destroy(raw);
        raise(errors, "The codestream header could not be read.");
    }
    std::unique_ptr<opj_image_t, ImageDel> image(raw);
    // Bound the picture before it sizes the output.
    uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
    if (w == 0 || h == 0)
        kdu_error("The picture size is out of range.");
    if (const std::string why = pictureSizeRefusal(w, h); !why.empty())
        kdu_error(why);
    if (reduce > 0) {
        // Levels the codestream lacks are refused: try fewer, silently.
        opj_set_error_handler(codec.get(), onInfo, nullptr);
        while (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduce)))
            --reduce;
        opj_set_error_handler(codec.get(), onError, errors);
    }
    {
        // The first component's size at this resolution, as the decoder
        // computes it: a caller that cannot take it learns the size before
        // the decode's time and memory are spent.
        const opj_image_comp_t &c0 = image->comps[0];
        const uint64_t cw = reducedExtent(image->x0, image->x1, std::max<OPJ_UINT32>(1, c0.dx), reduce);
        const uint64_t ch = reducedExtent(image->y0, image->y1, std::max<OPJ_UINT32>(1, c0.dy), reduce);
        if (cw * ch > maxPixels) {
            out.width = int(cw);
            out.height = int(ch);
            out.bgra.clear();
            return;
        }
    }
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        raise(errors, "The codestream could not be decoded.");

    out.width = int(image->comps[0].w);
    out.height = int(image->comps[0].h);
    out.bgra.assign(size_t(out.width) * size_t(out.height) * 4, 0);
    const opj_image_comp_t *c = image->comps;
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
        if (!c[i].data || c[i].prec < 1 || c[i].prec > 31)
            kdu_error("The decoded components are incomplete.");
    auto to8 = [](int32_t v, const opj_image_comp_t &comp) {
        int64_t x = v;
        if (comp.sgnd)
            x += int64_t(1) << (comp.prec - 1);
        x = std::clamp<int64_t>(x, 0, (int64_t(1) << comp.prec) - 1);
        return uint8_t(comp.prec > 8 ? x >> (comp.prec - 8) : x << (8 - comp.prec));
    };
    bool sub = image->numcomps >= 3 && (c[1].dx != c[0].dx || c[1].dy != c[0].dy);
    if (image->numcomps >= 3 && (sycc || image->color_space == OPJ_CLRSPC_SYCC || sub)) {
        if (c[1].w != c[2].w || c[1].h != c[2].h || c[0].sgnd || c[1].prec != c[0].prec)
            kdu_error("Unsupported chroma layout.");
        int dx = int(c[1].dx / std::max<OPJ_UINT32>(1, c[0].dx));
        int dy = int(c[1].dy / std::max<OPJ_UINT32>(1, c[0].dy));
        if (uint64_t(c[1].w) * OPJ_UINT32(dx) < c[0].w || uint64_t(c[1].h) * OPJ_UINT32(dy) < c[0].h)
            kdu_error("Unsupported chroma layout.");
        kitYccToRgb(c[0].data, c[1].data, c[2].data, out.width, out.height, dx, dy, int(c[1].w), int(c[0].prec),
            out.bgra.data());
        return;
    }
    for (int r = 0; r < out.height; ++r)
        for (int x = 0; x < out.width; ++x) {
            size_t i = size_t(r) * size_t(out.width) + size_t(x);
            uint8_t *o = out.bgra.data() + i * 4;
            if (image->numcomps >= 3 && c[1].w == c[0].w && c[2].w == c[0].w && c[1].h == c[0].h && c[2].h == c[0].h) {
                o[2] = to8(c[0].data[i], c[0]);
                o[1] = to8(c[1].data[i], c[1]);
                o[0] = to8(c[2].data[i], c[2]);
            } else {
                o[0] = o[1] = o[2] = to8(c[0].data[i], c[0]);
            }
            o[3] = 255;
        }
}
