#include "platform/richtext/rtfcodepages.h"

#include <utility>

namespace {

struct CodePageName
{
    int codePage;
    const char *name;
};
constexpr CodePageName kCodePages[] = {
    {437, "IBM437"},        {708, "ISO-8859-6"},    {737, "IBM737"},        {775, "IBM775"},
    {850, "IBM850"},        {852, "IBM852"},        {855, "IBM855"},        {857, "IBM857"},
    {860, "IBM860"},        {861, "IBM861"},        {862, "IBM862"},        {863, "IBM863"},
    {864, "IBM864"},        {865, "IBM865"},        {866, "IBM866"},        {869, "IBM869"},
    {874, "windows-874"},   {932, "Shift_JIS"},     {936, "GBK"},           {949, "windows-949"},
    {950, "Big5"},          {1250, "windows-1250"}, {1251, "windows-1251"}, {1252, "windows-1252"},
    {1253, "windows-1253"}, {1254, "windows-1254"}, {1255, "windows-1255"}, {1256, "windows-1256"},
    {1257, "windows-1257"}, {1258, "windows-1258"}, {10000, "macintosh"},   {20127, "US-ASCII"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28595, "ISO-8859-5"},  {28597, "ISO-8859-7"},
    {28605, "ISO-8859-15"}, {65001, "UTF-8"},
};

constexpr std::pair<int, int> kCharsets[] = {
    {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},  {136, 950},
    {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
    {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
};

} // namespace

const char *RtfCodePages::decoderName(int codePage)
{
    for (const CodePageName &entry : kCodePages) {
        if (entry.codePage == codePage)
            return entry.name;
    }
    return nullptr;
}

int RtfCodePages::forCharset(int charset)
{
    for (const auto &[set, codePage] : kCharsets) {
        if (set == charset)
            return codePage;
    }
    return 0;
}
