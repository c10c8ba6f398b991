#include "platform/richtext/rtfcontrolwords.h"

#include <unordered_map>

using namespace RtfControlWords;

namespace {

const std::unordered_map<std::string_view, WordInfo> &wordTable()
{
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t = {
            {"rtf", {Word::Rtf}},
            {"ansi", {Word::Ansi}},
            {"mac", {Word::Mac}},
            {"pc", {Word::Pc}},
            {"pca", {Word::Pca}},
            {"ansicpg", {Word::AnsiCodePage}},
            {"deff", {Word::DefaultFont}},
            {"fonttbl", {Word::FontTable}},
            {"colortbl", {Word::ColourTable}},
            {"fcharset", {Word::Charset}},
            {"cpg", {Word::CodePage}},
            {"red", {Word::Red}},
            {"green", {Word::Green}},
            {"blue", {Word::Blue}},
            {"u", {Word::Unicode}},
            {"uc", {Word::UnicodeSkip}},
            {"bin", {Word::Binary}},
            {"plain", {Word::Plain}},
            {"b", {Word::Bold}},
            {"i", {Word::Italic}},
            {"ulnone", {Word::UnderlineNone}},
            {"strike", {Word::Strike}},
            {"striked", {Word::Strike}},
            {"v", {Word::Hidden}},
            {"super", {Word::Super}},
            {"sub", {Word::Sub}},
            {"nosupersub", {Word::NoSuperSub}},
            {"f", {Word::Font}},
            {"fs", {Word::FontSize}},
            {"cf", {Word::Colour}},
            {"cb", {Word::Background}},
            {"highlight", {Word::Background}},
            {"pard", {Word::Pard}},
            {"ql", {Word::Left}},
            {"qr", {Word::Right}},
            {"qc", {Word::Centre}},
            {"qj", {Word::Justify}},
            {"li", {Word::LeftIndent}},
            {"lin", {Word::LeftIndent}},
            {"ri", {Word::RightIndent}},
            {"rin", {Word::RightIndent}},
            {"fi", {Word::FirstIndent}},
            {"sb", {Word::SpaceBefore}},
            {"sa", {Word::SpaceAfter}},
            {"tx", {Word::TabStop}},
            {"par", {Word::Paragraph}},
            {"page", {Word::Paragraph}},
            {"sect", {Word::Paragraph}},
            {"row", {Word::Paragraph}},
            {"line", {Word::LineBreak}},
            {"tab", {Word::Tab}},
            {"cell", {Word::Cell}},
            {"emdash", {Word::Character, 0x2014}},
            {"endash", {Word::Character, 0x2013}},
            {"emspace", {Word::Character, 0x2003}},
            {"enspace", {Word::Character, 0x2002}},
            {"qmspace", {Word::Character, 0x2005}},
            {"bullet", {Word::Character, 0x2022}},
            {"lquote", {Word::Character, 0x2018}},
            {"rquote", {Word::Character, 0x2019}},
            {"ldblquote", {Word::Character, 0x201c}},
            {"rdblquote", {Word::Character, 0x201d}},
            {"zwj", {Word::Character, 0x200d}},
            {"zwnj", {Word::Character, 0x200c}},
            {"ltrmark", {Word::Character, 0x200e}},
            {"rtlmark", {Word::Character, 0x200f}},
        };
        for (std::string_view underline :
             {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth",
              "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw",
              "ulwave"})
            t.emplace(underline, WordInfo{Word::Underline});
        // Destinations whose content is not part of the visible text.
        for (std::string_view skipped : {"pict",         "stylesheet",
                                         "info",         "header",
                                         "headerl",      "headerr",
                                         "headerf",      "footer",
                                         "footerl",      "footerr",
                                         "footerf",      "footnote",
                                         "annotation",   "object",
                                         "objdata",      "fldinst",
                                         "xe",           "tc",
                                         "txe",          "rxe",
                                         "themedata",    "colorschememapping",
                                         "latentstyles", "datastore",
                                         "listtable",    "listoverridetable",
                                         "rsidtbl",      "generator",
                                         "filetbl",      "revtbl",
                                         "pgdsctbl",     "xmlnstbl",
                                         "nonshppict",   "private",
                                         "userprops",    "docvar",
                                         "template",     "pn",
                                         "author",       "operator",
                                         "title",        "subject",
                                         "keywords",     "comment",
                                         "doccomm",      "buptim",
                                         "creatim",      "printim",
                                         "revtim",       "atnid",
                                         "atnauthor",    "atndate",
                                         "atnref",       "fchars",
                                         "lchars",       "ftnsep",
                                         "ftnsepc",      "aftnsep",
                                         "aftnsepc",     "upr",
                                         "mmathPr",      "wgrffmtfilter"})
            t.emplace(skipped, WordInfo{Word::Skipped});
        return t;
    }();
    return table;
}

} // namespace

const WordInfo *RtfControlWords::find(std::string_view word)
{
    const auto &table = wordTable();
    const auto found = table.find(word);
    return found == table.end() ? nullptr : &found->second;
}
