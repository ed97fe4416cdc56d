#pragma once

// The naming convention dialog: builds a clip title after the Digital Cinema
// Naming Convention v3.8 from a film title, fifteen coded fields and a date,
// shows it with each field in its colour, reads a title back into the fields,
// and keeps the last accepted choices as presets shared by Tavrel and
// TavrelTransfer.
//
// Callers: construct with their window as parent, start(title), setModal,
// exec; on 1 take clipTitle as the new title.

#include "naming/dlgnameconventionform.h"
#include "naming/namingtables.h"

#include <QDate>
#include <QDialog>
#include <QMap>
#include <QString>

class DlgNameConvention : public QDialog, public Ui::DlgNameConvention
{
    Q_OBJECT

public:
    explicit DlgNameConvention(QWidget *parent);
    ~DlgNameConvention() override;

    // Fills the code tables (a code entered twice keeps its last position)
    // and empties the field codes, zeroes the saved positions, clears the
    // seen flags. Touches no widget.
    void initTables();
    bool isValidClipTitle(QString title);
    // Parses a valid title into the film title, date code and saved
    // positions and returns it as coloured rich text; returns any other
    // title unchanged.
    QString setClipTitle(QString title);
    // Shows the film title, date and saved positions in the form, reading the
    // saved positions and date from the presets file first when asked.
    void loadSettings(bool usePresets);
    QString clipTitle() const;
    // Steps every caller runs before exec: tables, "untitled" for an empty
    // title, validation, cleaning of a refused title into a film title,
    // parsing, and loading (from the presets only for a refused title).
    void start(QString callerTitle);

    // Code lookups: true when the field's table holds the code; the fields
    // that carry a seen flag set it on a hit.
    bool isContentTypeCode(const QString &code);
    bool isVersionCode(const QString &code);
    bool isIdentifierCode(const QString &code);
    bool isAspectRatioCode(const QString &code);
    bool isLanguageAudioCode(const QString &code);
    bool isLanguageSubtitleCode(const QString &code);
    bool isTerritoryCode(const QString &code);
    bool isRatingCode(const QString &code);
    bool isAudioTypeCode(const QString &code);
    bool isNarrativeDescriptionCode(const QString &code);
    bool isResolutionCode(const QString &code);
    bool isStudioCode(const QString &code);
    bool isFacilityCode(const QString &code);
    bool is3DSpecsCode(const QString &code);
    bool isPackageTypeCode(const QString &code);
    // "yyyyMMdd" naming a real day; the date-seen flag takes the answer.
    bool isValidDate(const QString &text);

    // What the dialog holds, for callers and tests that look inside.
    QString filmTitle() const { return m_filmTitle; }
    QString fieldCode(NamingField field) const { return m_codes[static_cast<int>(field)]; }
    QString dateCode() const { return m_dateCode; }
    int savedPosition(NamingField field) const { return m_saved[static_cast<int>(field)]; }
    int tablePosition(NamingField field, const QString &code) const;
    int tableSize(NamingField field) const { return m_tables[static_cast<int>(field)].size(); }

    // The day that stands for "today" (an invalid date means the clock's).
    void setToday(const QDate &date) { m_today = date; }
    // "<settings folder>/TavrelTransfer_naming_convention.ini" in both programs.
    static QString presetsFilePath();

private slots:
    void on_cb_content_type_identifier_currentIndexChanged(int index);
    void on_cb_content_type_version_currentIndexChanged(int index);
    void on_cb_package_type_currentIndexChanged(int index);
    void on_cb_3d_specs_currentIndexChanged(int index);
    void on_cb_facility_currentIndexChanged(int index);
    void on_de_date_dateChanged(QDate date);
    void on_cb_studio_currentIndexChanged(int index);
    void on_cb_resolution_currentIndexChanged(int index);
    void on_cb_narrative_description_currentIndexChanged(int index);
    void on_cb_audio_type_currentIndexChanged(int index);
    void on_cb_rating_currentIndexChanged(int index);
    void on_cb_territory_currentIndexChanged(int index);
    void on_cb_language_subtitle_currentIndexChanged(int index);
    void on_cb_language_audio_currentIndexChanged(int index);
    void on_cb_projector_aspect_ratio_currentIndexChanged(int index);
    void on_cb_content_type_currentIndexChanged(int index);
    void on_le_film_title_textChanged();
    void on_pb_ok_clicked();
    void on_pb_cancel_clicked();
    void update_label_clip_title_name();

    int retContentTypeIndex();
    int retContentTypeVersionIndex();
    int retContentTypeIdentifierIndex();
    int retAspectRatioIndex();
    int retLanguageAudioIndex();
    int retLanguageSubtitleIndex();
    int retTerritoryIndexIndex();
    int retRatingIndexIndex();
    int retAudioTypeIndexIndex();
    int retNarrativeDescriptionIndex();
    int retResolutionIndex();
    int retStudioIndex();
    int retFacilityIndex();
    int ret3DSpecsIndex();
    int retPackTypeIndex();

private:
    QComboBox *combo(NamingField field) const;
    // The common change rule: a position of the list sets the code, any
    // other (-1 included) keeps it; the title is composed either way.
    void fieldChanged(NamingField field, int index);
    bool lookup(NamingField field, const QString &code, bool *seen);
    void save(NamingField field, const QString &code);
    QDate today() const;

    QString m_filmTitle;
    QString m_codes[kNamingFieldCount];
    QString m_dateCode;
    QString m_clipTitle;
    int m_saved[kNamingFieldCount] = {};

    bool m_audioLanguageSeen = false;
    bool m_subtitleLanguageSeen = false;
    bool m_territorySeen = false;
    bool m_ratingSeen = false;
    bool m_narrativeDescriptionSeen = false;
    bool m_studioSeen = false;
    bool m_facilitySeen = false;
    bool m_dateSeen = false;
    bool m_audioTypeSeen = false;

    QMap<QString, int> m_tables[kNamingFieldCount];
    QDate m_today;
};
