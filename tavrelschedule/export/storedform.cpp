#include "storedform.h"

#include "mxf/AS_DCP.h"

#include <QFile>

bool isJpeg2000Mxf(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // A raw codestream is recognised by its own markers; only what is left
    // is asked for its header metadata.
    ASDCP::EssenceType_t raw = ASDCP::ESS_UNKNOWN;
    if (ASDCP::RawEssenceType(name.constData(), raw).Success() && raw != ASDCP::ESS_UNKNOWN)
        return false;
    ASDCP::EssenceType_t type = ASDCP::ESS_UNKNOWN;
    return ASDCP::EssenceType(name.constData(), type).Success() && type == ASDCP::ESS_JPEG_2000;
}
