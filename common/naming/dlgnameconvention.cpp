// The naming convention dialog: coded fields, title composition, parsing,
// validation and presets. Parsing and validation follow two separate rule
// sets on purpose: the validator decides whether a title may be read at all,
// the parser then writes plain whatever its own rules do not take.

#include "naming/dlgnameconvention.h"

#include "settings/settings.h"

#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTextDocument>

namespace
{

// Composer, parser and presets share this pattern, so a date code is eight digits without
// separators, such as 20240307.
const char *const kDateFormat = "yyyyMMdd";

// Title field colours, the same as the form's widgets.
const char *const kFilmColour = "ff0000";
const char *const kContentColour = "0000ff";
const char *const kRatioColour = "00aa00";
// Fields that share a title section share a colour: both languages use this one, the rating uses
// the territory's, the narrative description uses the audio type's, and version and identifier use
// the content type's.
const char *const kLanguageColour = "ffaa00";
const char *const kTerritoryColour = "aa55ff";
const char *const kAudioColour = "00ffff";
const char *const kResolutionColour = "19007f";
const char *const kStudioColour = "aa4d69";
const char *const kDateColour = "7f845f";
const char *const kFacilityColour = "0d2b6f";
const char *const kSpecsColour = "ff00ff";
const char *const kPackageColour = "000034";

// Escaped first, so a film title holding "<" or "&" shows as typed.
QString paint(const char *colour, const QString &text)
{
    // Both arguments go into one arg call, which replaces the markers in a single pass. With two
    // chained calls a film title containing "%2" would itself be taken for a marker.
    return QStringLiteral("<FONT COLOR=\"#%1\">%2</FONT>").arg(QLatin1String(colour), text.toHtmlEscaped());
}

// Presets keys, in the order of the saved positions.
const char *const kPresetKeys[kNamingFieldCount] = {
    "contentType",
    "contentTypeVersion",
    "contentTypeIdentifier",
    "aspectRatio",
    "languageAudio",
    "subtitleAudio",
    "territoryAudio",
    "rating",
    "audioType",
    "narrativeDescription",
    "resolution",
    "studio",
    "facility",
    "threeDSpecs",
    "packageType",
};

// The enum value doubles as the index into m_codes, m_tables, m_saved and kPresetKeys, so a
// reordered or added field has to be carried through all of them.
int at(NamingField field)
{
    return static_cast<int>(field);
}

} // namespace

DlgNameConvention::DlgNameConvention(QWidget *parent)
    : QDialog(parent)
{
    // setupUi also connects the on_widget_signal slots by name, so renaming a widget or a slot
    // without the other drops the connection.
    setupUi(this);
    setWindowTitle(QStringLiteral("Digital Cinema Naming Convention v3.8"));
}

DlgNameConvention::~DlgNameConvention() = default;

// Builds the code-to-position tables that validation and parsing look into, and empties the codes,
// saved positions and flags. It has to run before any title is checked.
void DlgNameConvention::initTables()
{
    for (int f = 0; f < kNamingFieldCount; ++f) {
        const auto field = static_cast<NamingField>(f);
        m_codes[f].clear();
        const auto &items = namingItems(field);
        // Position 0 is the item that stands for no choice. It stays out of the table, so a lookup
        // result of 0 can mean that the code is unknown.
        for (size_t p = 1; p < items.size(); ++p)
            m_tables[f].insert(QString::fromLatin1(items[p].code), static_cast<int>(p));
        if (field == NamingField::Studio)
            m_dateCode.clear();
    }
    for (int &saved : m_saved)
        saved = 0;
    m_audioLanguageSeen = m_subtitleLanguageSeen = m_territorySeen = m_ratingSeen = false;
    m_narrativeDescriptionSeen = m_studioSeen = m_facilitySeen = m_dateSeen = m_audioTypeSeen = false;
}

QString DlgNameConvention::clipTitle() const
{
    return m_clipTitle;
}

void DlgNameConvention::start(QString callerTitle)
{
    // The tables come first, because isValidClipTitle finds no code in empty ones.
    initTables();
    if (callerTitle.isEmpty())
        callerTitle = QStringLiteral("untitled");
    // A title without an underscore counts as valid, so "untitled" becomes the film title and no
    // presets are read. Presets fill the fields when the caller's title is refused.
    const bool valid = isValidClipTitle(callerTitle);
    if (!valid) {
        // What is left of a refused title serves as a bare film title. If the section "x" is no
        // known code, "My Long Film Title_x" is refused, becomes "MyLongFilmTitlex" and is cut to
        // "MyLongFilmTitl". Without an underscore the rest then passes validation, unless nothing
        // is left of it.
        callerTitle.remove(QLatin1Char(' '));
        callerTitle.remove(QLatin1Char('_'));
        callerTitle.truncate(14);
    }
    setClipTitle(callerTitle);
    loadSettings(!valid);
}

int DlgNameConvention::tablePosition(NamingField field, const QString &code) const
{
    return m_tables[at(field)].value(code, 0);
}

QDate DlgNameConvention::today() const
{
    // A valid m_today takes the place of the system date, so the date in a composed title can be
    // fixed from outside the clock.
    return m_today.isValid() ? m_today : QDate::currentDate();
}

QString DlgNameConvention::presetsFilePath()
{
    return QStringLiteral("%1/%2_naming_convention.ini")
        .arg(globalSettings().settingsFolder(), QStringLiteral("TavrelTransfer"));
}

// The callers loop over field numbers and use the result without a null check, so each field below
// kNamingFieldCount needs its case here.
QComboBox *DlgNameConvention::combo(NamingField field) const
{
    switch (field) {
    case NamingField::ContentType:
        return cb_content_type;
    case NamingField::Version:
        return cb_content_type_version;
    case NamingField::Identifier:
        return cb_content_type_identifier;
    case NamingField::AspectRatio:
        return cb_projector_aspect_ratio;
    case NamingField::LanguageAudio:
        return cb_language_audio;
    case NamingField::LanguageSubtitle:
        return cb_language_subtitle;
    case NamingField::Territory:
        return cb_territory;
    case NamingField::Rating:
        return cb_rating;
    case NamingField::AudioType:
        return cb_audio_type;
    case NamingField::NarrativeDescription:
        return cb_narrative_description;
    case NamingField::Resolution:
        return cb_resolution;
    case NamingField::Studio:
        return cb_studio;
    case NamingField::Facility:
        return cb_facility;
    case NamingField::Specs3D:
        return cb_3d_specs;
    case NamingField::PackageType:
        return cb_package_type;
    }
    return nullptr;
}

// ---- coded fields ----

void DlgNameConvention::fieldChanged(NamingField field, int index)
{
    // The cast turns -1, which a combo box reports when nothing is selected, into a very large
    // number, so one comparison rejects both ends of the range. The previous code then stays in
    // place.
    if (static_cast<unsigned>(index) <= static_cast<unsigned>(namingLastPosition(field)))
        m_codes[at(field)] = namingCode(field, index);
    update_label_clip_title_name();
}

void DlgNameConvention::on_cb_content_type_currentIndexChanged(int index)
{
    // Rating tags and "no content type" take no version or identifier; any
    // change of content type sends both back to their first item.
    const bool enable = index != 0 && index != 5 && index != 6;
    cb_content_type_version->setEnabled(enable);
    cb_content_type_identifier->setEnabled(enable);
    // Each reset that really changes a combo runs that combo's own slot, which clears its code and
    // recomposes the title while the old content type is still set. The call of fieldChanged at
    // the end brings the title up to date.
    cb_content_type_version->setCurrentIndex(0);
    cb_content_type_identifier->setCurrentIndex(0);
    fieldChanged(NamingField::ContentType, index);
}

// This slot and the similar ones after it just name their field; fieldChanged checks the index,
// stores the code and recomposes the title.
void DlgNameConvention::on_cb_content_type_identifier_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Identifier, index);
}
void DlgNameConvention::on_cb_content_type_version_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Version, index);
}
void DlgNameConvention::on_cb_package_type_currentIndexChanged(int index)
{
    fieldChanged(NamingField::PackageType, index);
}
void DlgNameConvention::on_cb_3d_specs_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Specs3D, index);
}
void DlgNameConvention::on_cb_facility_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Facility, index);
}
void DlgNameConvention::on_cb_studio_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Studio, index);
}
void DlgNameConvention::on_cb_resolution_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Resolution, index);
}
void DlgNameConvention::on_cb_narrative_description_currentIndexChanged(int index)
{
    fieldChanged(NamingField::NarrativeDescription, index);
}
void DlgNameConvention::on_cb_audio_type_currentIndexChanged(int index)
{
    fieldChanged(NamingField::AudioType, index);
}
void DlgNameConvention::on_cb_rating_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Rating, index);
}
void DlgNameConvention::on_cb_territory_currentIndexChanged(int index)
{
    fieldChanged(NamingField::Territory, index);
}
void DlgNameConvention::on_cb_language_subtitle_currentIndexChanged(int index)
{
    fieldChanged(NamingField::LanguageSubtitle, index);
}
void DlgNameConvention::on_cb_language_audio_currentIndexChanged(int index)
{
    fieldChanged(NamingField::LanguageAudio, index);
}
void DlgNameConvention::on_cb_projector_aspect_ratio_currentIndexChanged(int index)
{
    fieldChanged(NamingField::AspectRatio, index);
}

// This getter and the ones after it read the combo box itself, not m_saved, so they reflect the
// current choice and give -1 when nothing is selected.
int DlgNameConvention::retContentTypeIndex()
{
    return cb_content_type->currentIndex();
}
int DlgNameConvention::retContentTypeVersionIndex()
{
    return cb_content_type_version->currentIndex();
}
int DlgNameConvention::retContentTypeIdentifierIndex()
{
    return cb_content_type_identifier->currentIndex();
}
int DlgNameConvention::retAspectRatioIndex()
{
    return cb_projector_aspect_ratio->currentIndex();
}
int DlgNameConvention::retLanguageAudioIndex()
{
    return cb_language_audio->currentIndex();
}
int DlgNameConvention::retLanguageSubtitleIndex()
{
    return cb_language_subtitle->currentIndex();
}
int DlgNameConvention::retTerritoryIndexIndex()
{
    return cb_territory->currentIndex();
}
int DlgNameConvention::retRatingIndexIndex()
{
    return cb_rating->currentIndex();
}
int DlgNameConvention::retAudioTypeIndexIndex()
{
    return cb_audio_type->currentIndex();
}
int DlgNameConvention::retNarrativeDescriptionIndex()
{
    return cb_narrative_description->currentIndex();
}
int DlgNameConvention::retResolutionIndex()
{
    return cb_resolution->currentIndex();
}
int DlgNameConvention::retStudioIndex()
{
    return cb_studio->currentIndex();
}
int DlgNameConvention::retFacilityIndex()
{
    return cb_facility->currentIndex();
}
int DlgNameConvention::ret3DSpecsIndex()
{
    return cb_3d_specs->currentIndex();
}
int DlgNameConvention::retPackTypeIndex()
{
    return cb_package_type->currentIndex();
}

// ---- composition ----

void DlgNameConvention::on_le_film_title_textChanged()
{
    m_filmTitle = le_film_title->text();
    // The underscore separates title sections, so one inside the film title would turn its tail
    // into a section of its own: "My_Film" has to become "MyFilm".
    m_filmTitle.remove(QLatin1Char(' '));
    m_filmTitle.remove(QLatin1Char('_'));
    update_label_clip_title_name();
}

void DlgNameConvention::on_de_date_dateChanged(QDate date)
{
    // An invalid date gives an empty string here, which the composer replaces with today's date.
    m_dateCode = date.toString(QLatin1String(kDateFormat));
    update_label_clip_title_name();
}

// Builds the title from the film title, m_codes and m_dateCode, in the section order that
// isValidClipTitle checks. Each section brings its own trailing underscore, and empty fields add
// nothing, so no double separators arise. A change of order here must be matched there.
void DlgNameConvention::update_label_clip_title_name()
{
    auto code = [this](NamingField field) -> const QString & { return m_codes[at(field)]; };
    // A field of two codes: "first-second", "first" or "-second".
    auto pair = [&](NamingField first, NamingField second) {
        // The second code brings its own dash, which keeps a lone second code apart from a lone
        // first one. Two empty codes add nothing at all.
        if (!code(first).isEmpty())
            m_clipTitle += code(first);
        if (!code(second).isEmpty())
            m_clipTitle += QLatin1Char('-') + code(second);
        if (!code(first).isEmpty() || !code(second).isEmpty())
            m_clipTitle += QLatin1Char('_');
    };
    auto single = [&](NamingField field) {
        if (!code(field).isEmpty())
            m_clipTitle += code(field) + QLatin1Char('_');
    };

    m_clipTitle = m_filmTitle + QLatin1Char('_');
    // Version and identifier count only below a content type; without one, their codes stay out of
    // the title even when set.
    if (!code(NamingField::ContentType).isEmpty()) {
        m_clipTitle += code(NamingField::ContentType);
        if (!code(NamingField::Version).isEmpty()) {
            // TLR-2, but TLR2-3D when an identifier follows.
            if (code(NamingField::Identifier).isEmpty())
                m_clipTitle += QLatin1Char('-');
            m_clipTitle += code(NamingField::Version);
        }
        if (!code(NamingField::Identifier).isEmpty())
            m_clipTitle += QLatin1Char('-') + code(NamingField::Identifier);
        m_clipTitle += QLatin1Char('_');
    }
    single(NamingField::AspectRatio);
    pair(NamingField::LanguageAudio, NamingField::LanguageSubtitle);
    pair(NamingField::Territory, NamingField::Rating);
    pair(NamingField::AudioType, NamingField::NarrativeDescription);
    single(NamingField::Resolution);
    single(NamingField::Studio);
    // The date is the one coded section that is never left out: an empty code is filled with
    // today's date and kept in m_dateCode.
    if (m_dateCode.isEmpty())
        m_dateCode = today().toString(QLatin1String(kDateFormat));
    m_clipTitle += m_dateCode + QLatin1Char('_');
    single(NamingField::Facility);
    single(NamingField::Specs3D);
    if (!code(NamingField::PackageType).isEmpty())
        m_clipTitle += code(NamingField::PackageType);
    // The package type adds no separator of its own, so an underscore is left at the end when that
    // field is empty.
    if (m_clipTitle.endsWith(QLatin1Char('_')))
        m_clipTitle.chop(1);

    // setClipTitle parses the composed title back. Besides returning the coloured text it rewrites
    // m_filmTitle, m_dateCode and the m_saved positions of the codes it recognises. On refusal it
    // returns its input, and the comparison below relies on that.
    QString shown = setClipTitle(m_clipTitle);
    // A refused title comes back as typed; keep markup in it from being
    // taken for rich text.
    if (shown == m_clipTitle && Qt::mightBeRichText(shown))
        shown = Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
    label_clip_title_name->setText(shown);
}

// ---- lookups ----

bool DlgNameConvention::lookup(NamingField field, const QString &code, bool *seen)
{
    // An unknown code comes back as 0, which the lower bound rejects.
    const int position = m_tables[at(field)].value(code, 0);
    const bool found = position >= 1 && position <= namingLastPosition(field);
    // The flag is switched on by a hit and left alone by a miss. Clearing it is up to initTables
    // and setClipTitle.
    if (found && seen)
        *seen = true;
    return found;
}

// Fields looked up without a flag, like this one, can match more than once in a title. The ones
// with a flag let setClipTitle stop at the first match.
bool DlgNameConvention::isContentTypeCode(const QString &code)
{
    return lookup(NamingField::ContentType, code, nullptr);
}
bool DlgNameConvention::isVersionCode(const QString &code)
{
    return lookup(NamingField::Version, code, nullptr);
}
bool DlgNameConvention::isIdentifierCode(const QString &code)
{
    return lookup(NamingField::Identifier, code, nullptr);
}
bool DlgNameConvention::isAspectRatioCode(const QString &code)
{
    return lookup(NamingField::AspectRatio, code, nullptr);
}
// A code held by both language lists goes to the audio language first; once this flag is set, the
// parser tries the same code as a subtitle language.
bool DlgNameConvention::isLanguageAudioCode(const QString &code)
{
    return lookup(NamingField::LanguageAudio, code, &m_audioLanguageSeen);
}
bool DlgNameConvention::isLanguageSubtitleCode(const QString &code)
{
    return lookup(NamingField::LanguageSubtitle, code, &m_subtitleLanguageSeen);
}
bool DlgNameConvention::isTerritoryCode(const QString &code)
{
    return lookup(NamingField::Territory, code, &m_territorySeen);
}
bool DlgNameConvention::isRatingCode(const QString &code)
{
    return lookup(NamingField::Rating, code, &m_ratingSeen);
}
// Beyond marking the audio type itself, this flag ends the search for languages and territory in
// setClipTitle, since those sections come before it.
bool DlgNameConvention::isAudioTypeCode(const QString &code)
{
    return lookup(NamingField::AudioType, code, &m_audioTypeSeen);
}
bool DlgNameConvention::isNarrativeDescriptionCode(const QString &code)
{
    return lookup(NamingField::NarrativeDescription, code, &m_narrativeDescriptionSeen);
}
bool DlgNameConvention::isResolutionCode(const QString &code)
{
    return lookup(NamingField::Resolution, code, nullptr);
}
bool DlgNameConvention::isStudioCode(const QString &code)
{
    return lookup(NamingField::Studio, code, &m_studioSeen);
}
bool DlgNameConvention::isFacilityCode(const QString &code)
{
    return lookup(NamingField::Facility, code, &m_facilitySeen);
}
bool DlgNameConvention::is3DSpecsCode(const QString &code)
{
    return lookup(NamingField::Specs3D, code, nullptr);
}
bool DlgNameConvention::isPackageTypeCode(const QString &code)
{
    return lookup(NamingField::PackageType, code, nullptr);
}

bool DlgNameConvention::isValidDate(const QString &text)
{
    // The flag is assigned on every call, so it describes the last text tested, unlike the lookup
    // flags, which a miss leaves alone. Impossible dates fail as well: 20230230 has eight digits
    // but is no day.
    m_dateSeen = QDate::fromString(text, QLatin1String(kDateFormat)).isValid();
    return m_dateSeen;
}

// ---- validation ----

bool DlgNameConvention::isValidClipTitle(QString title)
{
    if (title.isEmpty())
        return false;
    // Without a separator the whole text is the film title, and there is nothing to check.
    if (!title.contains(QLatin1Char('_')))
        return true;

    // Fields that have a place in the order, in that order.
    enum { ContentType, Ratio, AudioLanguage, Territory, AudioType, Resolution, Studio, Date, Facility,
        Specs3D, Package, Ordered };
    // Section 0 is the film title and is not looked up, so position 0 means that a field has not
    // been met. The content type records its position without a found mark, since the order check
    // needs it just as an earlier field.
    int pos[Ordered] = {};
    bool found[Ordered] = {};
    bool subtitleFound = false;
    bool ratingFound = false;
    bool narrativeFound = false;
    auto take = [&](int field, int i) {
        pos[field] = i;
        found[field] = true;
    };

    const QStringList sections = title.split(QLatin1Char('_'));
    // The order of the tests decides where a code goes that several lists hold. The found marks
    // pass a repeated code on to the next list, so of two equal language codes the first counts as
    // audio and the second as subtitle.
    for (int i = 1; i < sections.size(); ++i) {
        const QString &s = sections[i];
        if (isContentTypeCode(s))
            pos[ContentType] = i;
        else if (isAspectRatioCode(s))
            take(Ratio, i);
        else if (!found[AudioLanguage] && isLanguageAudioCode(s))
            take(AudioLanguage, i);
        else if (!subtitleFound && isLanguageSubtitleCode(s))
            subtitleFound = true;
        else if (!found[Territory] && isTerritoryCode(s))
            take(Territory, i);
        else if (!ratingFound && isRatingCode(s))
            ratingFound = true;
        else if (isAudioTypeCode(s))
            take(AudioType, i);
        else if (!narrativeFound && isNarrativeDescriptionCode(s))
            narrativeFound = true;
        else if (isResolutionCode(s))
            take(Resolution, i);
        else if (!found[Studio] && !found[Date] && isStudioCode(s))
            take(Studio, i);
        else if (isValidDate(s))
            take(Date, i);
        else if (!found[Facility] && isFacilityCode(s))
            take(Facility, i);
        else if (is3DSpecsCode(s))
            take(Specs3D, i);
        else if (isPackageTypeCode(s))
            take(Package, i);
        else if (!s.contains(QLatin1Char('-')))
            return false;
        else {
            // For "TLR2-3D" the part "TLR2" passes through its first three characters and "3D"
            // passes as an identifier. A leading dash gives an empty first part, which is
            // accepted, so a section with just its second code stays readable.
            for (const QString &p : s.split(QLatin1Char('-'))) {
                if (isContentTypeCode(p) || isContentTypeCode(p.left(3)))
                    pos[ContentType] = i;
                else if (isVersionCode(p) || isIdentifierCode(p))
                    continue;
                else if (!found[AudioLanguage] && !found[AudioType] && isLanguageAudioCode(p))
                    take(AudioLanguage, i);
                else if (!subtitleFound && !found[AudioType] && isLanguageSubtitleCode(p))
                    subtitleFound = true;
                else if (!found[Territory] && isTerritoryCode(p))
                    take(Territory, i);
                else if (!ratingFound && isRatingCode(p))
                    ratingFound = true;
                else if (isAudioTypeCode(p))
                    take(AudioType, i);
                else if (!narrativeFound && isNarrativeDescriptionCode(p))
                    narrativeFound = true;
                else if (!p.isEmpty())
                    return false;
            }
        }
    }

    // A missing earlier field has position 0 and so passes. A ratio in section 3 with an audio
    // language in section 2 fails, as 3 is greater than 2. Equal positions are allowed, because
    // the parts of one dashed section share a number.
    for (int later = Ratio; later < Ordered; ++later) {
        if (!found[later])
            continue;
        for (int earlier = ContentType; earlier < later; ++earlier) {
            if (pos[earlier] > pos[later])
                return false;
        }
    }
    // Audio language, subtitle language, territory and rating come together or not at all.
    if (found[AudioLanguage])
        return subtitleFound && found[Territory] && ratingFound;
    if (subtitleFound || found[Territory] || ratingFound)
        return false;
    // A narrative description needs an audio type beside it.
    return !narrativeFound || found[AudioType];
}

// ---- parsing ----

void DlgNameConvention::save(NamingField field, const QString &code)
{
    // A code the table does not hold is stored as 0, the position for no choice.
    m_saved[at(field)] = m_tables[at(field)].value(code, 0);
}

QString DlgNameConvention::setClipTitle(QString title)
{
    // A refused title leaves the film title, date and saved positions as they were.
    if (!isValidClipTitle(title))
        return title;

    // The check above used the same lookups and has set these flags. Left on, they would make the
    // parser skip the first language, territory, studio and the other flagged fields.
    m_audioLanguageSeen = m_subtitleLanguageSeen = m_territorySeen = m_ratingSeen = false;
    m_narrativeDescriptionSeen = m_studioSeen = m_facilitySeen = m_dateSeen = m_audioTypeSeen = false;

    const QStringList sections = title.split(QLatin1Char('_'));
    m_filmTitle = sections[0].left(14);
    QString result = paint(kFilmColour, m_filmTitle) + QLatin1Char('_');

    // Appends a recognised code in its colour and the separator after it.
    auto take = [&](NamingField field, const char *colour, const QString &code, char separator) {
        save(field, code);
        result += paint(colour, code) + QLatin1Char(separator);
    };

    // An undashed section is not looked up here as subtitle language, rating or narrative
    // description. Such a code can pass the validator and, if no other list takes it, is shown
    // plain while its saved position stays unchanged.
    for (int i = 1; i < sections.size(); ++i) {
        const QString &s = sections[i];
        if (isContentTypeCode(s))
            take(NamingField::ContentType, kContentColour, s, '_');
        else if (isAspectRatioCode(s))
            take(NamingField::AspectRatio, kRatioColour, s, '_');
        else if (!m_audioLanguageSeen && !m_audioTypeSeen && isLanguageAudioCode(s))
            take(NamingField::LanguageAudio, kLanguageColour, s, '_');
        else if (!m_territorySeen && !m_audioTypeSeen && isTerritoryCode(s))
            take(NamingField::Territory, kTerritoryColour, s, '_');
        else if (isAudioTypeCode(s))
            take(NamingField::AudioType, kAudioColour, s, '_');
        else if (isResolutionCode(s))
            take(NamingField::Resolution, kResolutionColour, s, '_');
        else if (!m_studioSeen && !m_dateSeen && isStudioCode(s))
            take(NamingField::Studio, kStudioColour, s, '_');
        else if (isValidDate(s)) {
            // The date has no combo box and no table, so it goes straight to m_dateCode instead of
            // through take.
            m_dateCode = s;
            result += paint(kDateColour, s) + QLatin1Char('_');
        } else if (!m_facilitySeen && isFacilityCode(s))
            take(NamingField::Facility, kFacilityColour, s, '_');
        else if (is3DSpecsCode(s))
            take(NamingField::Specs3D, kSpecsColour, s, '_');
        else if (isPackageTypeCode(s))
            take(NamingField::PackageType, kPackageColour, s, '_');
        else if (s.contains(QLatin1Char('-'))) {
            // The separator depends on which code was found, not on where it stood: for "TLR-2"
            // the content type adds the dash and the version adds the underscore.
            for (const QString &p : s.split(QLatin1Char('-'))) {
                if (isContentTypeCode(p))
                    take(NamingField::ContentType, kContentColour, p, '-');
                else if (isContentTypeCode(p.left(3))) {
                    // TLR2 of TLR2-3D: the content type and a one-digit
                    // version; anything after the fourth character is dropped.
                    save(NamingField::ContentType, p.left(3));
                    result += paint(kContentColour, p.left(3));
                    // The part has at least four characters here, since a shorter one would have
                    // matched as a whole above. If the fourth is no version code, it is dropped
                    // and the saved version stays as it was.
                    const QString version = p.mid(3, 1);
                    if (isVersionCode(version)) {
                        save(NamingField::Version, version);
                        result += paint(kContentColour, version);
                    }
                    result += QLatin1Char('-');
                } else if (isVersionCode(p))
                    take(NamingField::Version, kContentColour, p, '_');
                else if (isIdentifierCode(p))
                    take(NamingField::Identifier, kContentColour, p, '_');
                else if (!m_audioLanguageSeen && !m_audioTypeSeen && isLanguageAudioCode(p))
                    take(NamingField::LanguageAudio, kLanguageColour, p, '-');
                else if (!m_subtitleLanguageSeen && !m_audioTypeSeen && isLanguageSubtitleCode(p))
                    take(NamingField::LanguageSubtitle, kLanguageColour, p, '_');
                else if (!m_territorySeen && !m_audioTypeSeen && isTerritoryCode(p))
                    take(NamingField::Territory, kTerritoryColour, p, '-');
                else if (!m_ratingSeen && isRatingCode(p))
                    take(NamingField::Rating, kTerritoryColour, p, '_');
                else if (isAudioTypeCode(p))
                    take(NamingField::AudioType, kAudioColour, p, '-');
                else if (!m_narrativeDescriptionSeen && isNarrativeDescriptionCode(p))
                    take(NamingField::NarrativeDescription, kAudioColour, p, '_');
                else if (p.isEmpty())
                    result += QLatin1Char('-');
                else
                    result += p.toHtmlEscaped() + QLatin1Char('_');
            }
        } else
            result += s.toHtmlEscaped() + QLatin1Char('_');
    }
    if (result.endsWith(QLatin1Char('_')))
        result.chop(1);
    return result.isEmpty() ? title : result;
}

// ---- presets ----

void DlgNameConvention::loadSettings(bool usePresets)
{
    // With presets the stored positions replace those in m_saved; without them, the positions that
    // the parser took from the caller's title stand.
    if (usePresets) {
        QSettings presets(presetsFilePath(), QSettings::IniFormat);
        for (int f = 0; f < kNamingFieldCount; ++f) {
            // A missing key or file reads as 0, so the first run starts with no choice in each
            // field.
            const int position = presets.value(QLatin1String(kPresetKeys[f])).toInt();
            // A position the list does not have would leave the combo empty.
            const bool inList = position >= 0 && position <= namingLastPosition(static_cast<NamingField>(f));
            m_saved[f] = inList ? position : 0;
        }
        const QDate date = presets.value(QStringLiteral("date")).toDate();
        m_dateCode = date.isValid() ? date.toString(QLatin1String(kDateFormat)) : QString();
        if (!m_dateCode.isEmpty())
            de_date->setDate(presets.value(QStringLiteral("date")).toDate());
    }
    // The preset date is already in the widget at this point, which leaves today's date and the
    // date parsed from the title. A changed widget date runs on_de_date_dateChanged, which writes
    // m_dateCode.
    if (m_dateCode.isEmpty())
        de_date->setDate(today());
    else if (!usePresets)
        de_date->setDate(QDate::fromString(m_dateCode, QLatin1String(kDateFormat)));

    if (!m_filmTitle.isEmpty())
        le_film_title->setText(m_filmTitle);
    else
        m_filmTitle = le_film_title->text();

    // Content type first: its slot resets the version and identifier.
    cb_content_type->setCurrentIndex(m_saved[at(NamingField::ContentType)]);
    cb_content_type_version->setCurrentIndex(m_saved[at(NamingField::Version)]);
    cb_content_type_identifier->setCurrentIndex(m_saved[at(NamingField::Identifier)]);
    // Setting index 0 on a combo that already shows it sends no signal, so the content type slot
    // may not have run and the two dependent combos are disabled here.
    if (m_saved[at(NamingField::ContentType)] == 0) {
        cb_content_type_version->setEnabled(false);
        cb_content_type_identifier->setEnabled(false);
    }
    // The three content type fields come before the aspect ratio and are done already. Each
    // changed index runs the combo's slot, and that is what fills m_codes; the parser stored
    // positions alone.
    for (int f = at(NamingField::AspectRatio); f < kNamingFieldCount; ++f)
        combo(static_cast<NamingField>(f))->setCurrentIndex(m_saved[f]);
}

void DlgNameConvention::on_pb_ok_clicked()
{
    // The validator does not look at the first section, so an empty film title needs its own
    // check.
    if (m_filmTitle.isEmpty()) {
        QMessageBox::warning(this, tr("Invalid Clip Title"), tr("Error: The Film Title Entered is invalid."));
        return;
    }
    // The combos allow choices that the rules refuse, such as an audio language without a rating.
    // The dialog stays open then and nothing is stored.
    if (!isValidClipTitle(m_clipTitle)) {
        QMessageBox::warning(this, tr("Invalid Clip Title"), tr("Error: The Clip Title does not follow the DCNC v3.8."));
        return;
    }
    // The positions come from the combos because the parser updates m_saved just for codes it
    // finds in the title. A field set back to its first item would otherwise keep its old
    // position.
    for (int f = 0; f < kNamingFieldCount; ++f)
        m_saved[f] = combo(static_cast<NamingField>(f))->currentIndex();
    {
        // The block ends the life of this object before the dialog closes, and its destructor
        // writes pending values to the file.
        QSettings presets(presetsFilePath(), QSettings::IniFormat);
        for (int f = 0; f < kNamingFieldCount; ++f)
            presets.setValue(QLatin1String(kPresetKeys[f]), m_saved[f]);
        presets.setValue(QStringLiteral("date"), de_date->date());
    }
    accept();
}

void DlgNameConvention::on_pb_cancel_clicked()
{
    // The presets file is left as it was, but clipTitle still returns the last composed title, so
    // the caller has to look at the dialog's result first.
    reject();
}
