#pragma once

// The items of the naming dialog's fifteen coded fields and the code each
// item puts into a clip title (Digital Cinema Naming Convention v3.8, with
// the lists' own spellings, repeats and odd codes kept as titles carry them).

#include <QString>
#include <vector>

// The coded fields, in the order of their codes and saved positions.
enum class NamingField {
    ContentType,
    Version,
    Identifier,
    AspectRatio,
    LanguageAudio,
    LanguageSubtitle,
    Territory,
    Rating,
    AudioType,
    NarrativeDescription,
    Resolution,
    Studio,
    Facility,
    Specs3D,
    PackageType,
};
constexpr int kNamingFieldCount = 15;

struct NamingItem {
    const char *text; // source text, translated under "DlgNameConvention"
    const char *code; // what the item puts into the title; empty for item 0
};

// Every item of the field's combo, item 0 (no information) first. The code
// belongs to the position: a few texts begin with something else.
const std::vector<NamingItem> &namingItems(NamingField field);

// Highest position of the field's combo (its item count less one).
int namingLastPosition(NamingField field);

// Code of item `position`; empty for 0 and for any position outside the list.
QString namingCode(NamingField field, int position);
