#pragma once

#include <string_view>

// The RTF control words this reader acts on, in groups by what they change.
namespace RtfControlWords {

enum class Word {
    // The document: character set, defaults, destinations.
    Rtf,
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCodePage,
    DefaultFont,
    FontTable,
    ColourTable,
    Skipped,
    UnicodeSkip,
    // Parts of a font table or colour table entry.
    Charset,
    CodePage,
    Red,
    Green,
    Blue,
    // Character formatting.
    Plain,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    Hidden,
    Super,
    Sub,
    NoSuperSub,
    Font,
    FontSize,
    Colour,
    Background,
    // Paragraph formatting, and the end of a paragraph.
    Pard,
    Left,
    Right,
    Centre,
    Justify,
    LeftIndent,
    RightIndent,
    FirstIndent,
    SpaceBefore,
    SpaceAfter,
    TabStop,
    Paragraph,
    // Characters put into the text.
    Unicode,
    Tab,
    Cell,
    LineBreak,
    Character,
    Binary,
};

enum class Group { Document, TableEntry, Character, Paragraph, Insertion };

constexpr Group groupOf(Word word)
{
    if (word <= Word::UnicodeSkip)
        return Group::Document;
    if (word <= Word::Blue)
        return Group::TableEntry;
    if (word <= Word::Background)
        return Group::Character;
    if (word <= Word::Paragraph)
        return Group::Paragraph;
    return Group::Insertion;
}

struct WordInfo
{
    Word word;
    char16_t character = 0; // for Word::Character
};

// Null for a word this reader ignores.
const WordInfo *find(std::string_view word);

} // namespace RtfControlWords
