/*
 * Reads atlas text into pages and regions, or lets code build the same structure piece by piece.
 * Create walks the text line by line with a current page and a current region as its state: a
 * blank line clears both, the next line opens a page, and a later line without a colon opens a
 * region on it. The page-create callback runs once the page's own lines have ended, so it sees the
 * page's size and filters. Region texture coordinates are settled in a last pass, when all the
 * lines have been read. The atlas owns its pages and regions, and its destructor hands the pages
 * to the dispose callback.
 */
#include "Files/Animation/Skeleton_Atlas.h"
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

void (*g_SkeletonPageCreate)(SkeletonAtlasPage* page, const char* path) = nullptr;
void (*g_SkeletonPageDispose)(SkeletonAtlasPage* page) = nullptr;

namespace {

// Counting '\r' as space lets text with CRLF line ends parse like text with plain newlines. '\n'
// is left out because Create has already split on it.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(const char* begin, const char* end) {
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
    return std::string(begin, end);
}

// The comma-separated values after "key:"; at most `max` are kept.
std::vector<std::string> Values(const std::string& text, size_t max) {
    // Empty text still yields one empty entry, so with a `max` of at least 1 the result is never
    // empty; the "filter" key relies on this when it reads f[0]. "4, 8,15" with a `max` of 2 gives
    // "4" and "8".
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() < max) {
        size_t comma = text.find(',', start);
        size_t stop = comma == std::string::npos ? text.size() : comma;
        out.push_back(Trim(text.data() + start, text.data() + stop));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// A whole number; false for anything else (also out of the int range).
bool ToInt(const std::string& text, int32_t* out) {
    // strtoll would turn an empty string into 0 with `end` on the terminator, which the check
    // below would accept.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // Parsing in 64 bits first lets the int range be checked before the cast. Trailing characters
    // fail too, so "12px" is no number.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = (int32_t)v;
    return true;
}

bool Ints(const std::string& text, int32_t* out, size_t count) {
    // Too few values fail, while extra ones are ignored: "1,2,3" read as two gives 1 and 2. On
    // failure `out` may already hold the leading values.
    std::vector<std::string> v = Values(text, count);
    if (v.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!ToInt(v[i], &out[i])) return false;
    return true;
}

bool IsLinear(const std::string& filter) {
    // rfind from position 0 is a starts-with test, so "MipMapLinearNearest" counts as linear and
    // "MipMapNearestLinear" does not.
    return filter.rfind("Linear", 0) == 0 || filter.rfind("MipMapLinear", 0) == 0;
}

} // namespace

void SkeletonAtlasRegion_UpdateUVs(SkeletonAtlasRegion* r) {
    float pw = r->page && r->page->width > 0 ? (float)r->page->width : 0.0f;
    float ph = r->page && r->page->height > 0 ? (float)r->page->height : 0.0f;
    // A turned region lies on the page with its sides swapped. A 100 x 40 region at (0, 0) of a
    // 200 x 200 page gets u2 = 40 / 200 = 0.2 and v2 = 100 / 200 = 0.5. A page side of 0 gives
    // coordinates of 0 instead of a division by zero.
    float packedW = (float)(r->degrees == 90 ? r->height : r->width);
    float packedH = (float)(r->degrees == 90 ? r->width : r->height);
    r->u = pw > 0 ? (float)r->x / pw : 0;
    r->v = ph > 0 ? (float)r->y / ph : 0;
    r->u2 = pw > 0 ? ((float)r->x + packedW) / pw : 0;
    r->v2 = ph > 0 ? ((float)r->y + packedH) / ph : 0;
}

SkeletonAtlas::~SkeletonAtlas() {
    // This body runs before the members are destroyed, so the callback still gets a whole page
    // with a live atlas behind it.
    for (auto& p : m_pages)
        if (g_SkeletonPageDispose) g_SkeletonPageDispose(p.get());
}

SkeletonAtlas* SkeletonAtlas::CreateEmpty(void* owner) {
    auto* a = new SkeletonAtlas();
    a->owner = owner;
    return a;
}

// Only adds the record: the page-create callback is run by Create, not here, while the destructor
// passes this page to the dispose callback as well.
SkeletonAtlasPage* SkeletonAtlas::AddPage(const std::string& name, int32_t width, int32_t height) {
    auto p = std::make_unique<SkeletonAtlasPage>();
    p->atlas = this;
    p->name = name;
    p->width = width;
    p->height = height;
    p->format = "RGBA8888";
    // The vector holds pointers, so the page's address stays the same when the vector grows;
    // regions and callers keep that address.
    m_pages.push_back(std::move(p));
    return m_pages.back().get();
}

SkeletonAtlasRegion* SkeletonAtlas::AddRegion(SkeletonAtlasPage* page, const std::string& name, int32_t x,
                                              int32_t y, int32_t width, int32_t height) {
    auto r = std::make_unique<SkeletonAtlasRegion>();
    r->page = page;
    r->name = name;
    r->x = x;
    r->y = y;
    r->width = r->originalWidth = width;
    r->height = r->originalHeight = height;
    // Uses the page size as it is now. Changing the page or the region's rectangle later calls for
    // another update.
    SkeletonAtlasRegion_UpdateUVs(r.get());
    m_regions.push_back(std::move(r));
    return m_regions.back().get();
}

const SkeletonAtlasRegion* SkeletonAtlas::FindRegion(const std::string& name) const {
    // The first region added wins when names repeat.
    for (const auto& r : m_regions)
        if (r->name == name) return r.get();
    return nullptr;
}

SkeletonAtlas* SkeletonAtlas::Create(const char* text, size_t length, const char* folder, void* owner,
                                     std::string* error) {
    // Holding the atlas here means each failing return destroys it, which also disposes the pages
    // made so far. `discarded` is set before that, so the dispose callback can already see it
    // through page->atlas.
    std::unique_ptr<SkeletonAtlas> atlas(new SkeletonAtlas());
    atlas->owner = owner;
    atlas->folder = folder ? folder : "";
    auto fail = [&](const std::string& why) -> SkeletonAtlas* {
        if (error) *error = why;
        atlas->discarded = true;
        return nullptr;
    };
    if (!text) length = 0;

    SkeletonAtlasPage* page = nullptr;
    bool pageOpen = false; // page lines are still being read; its texture is made when they end
    SkeletonAtlasRegion* region = nullptr;
    auto finishPage = [&]() {
        // Called wherever page lines may end: at a blank line, at a region name and at the end of
        // the text. The flag keeps the callback to one run per page.
        if (!pageOpen) return;
        pageOpen = false;
        std::string path = atlas->folder;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += page->name;
        if (g_SkeletonPageCreate) g_SkeletonPageCreate(page, path.c_str());
    };

    const char* p = text;
    const char* end = text + length;
    int32_t lineNumber = 0;
    while (p < end) {
        // The search is bounded by the length, not by a terminator, and a last line without a
        // newline runs to `end`.
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        const char* lineEnd = eol ? eol : end;
        std::string line = Trim(p, lineEnd);
        p = eol ? eol + 1 : end;
        ++lineNumber;
        if (line.empty()) {
            finishPage();
            page = nullptr;
            region = nullptr;
            continue;
        }
        size_t colon = line.find(':');
        // This comes before the colon test, so a page name may itself contain a colon.
        if (!page) {
            // A new page: its image's name.
            page = atlas->AddPage(line, 0, 0);
            pageOpen = true;
            region = nullptr;
            continue;
        }
        // The region starts with zeros and is filled by the key lines that follow.
        if (colon == std::string::npos) {
            finishPage();
            region = atlas->AddRegion(page, line, 0, 0, 0, 0);
            continue;
        }
        std::string key = Trim(line.data(), line.data() + colon);
        std::string value = Trim(line.data() + colon + 1, line.data() + line.size());
        int32_t v[4];
        // Stays true for unknown keys, so they are skipped rather than failing the load.
        bool ok = true;
        // Until the first region name, keys belong to the page; "size" therefore means the page's
        // size here and a region's size below.
        if (!region) {
            if (key == "size") {
                ok = Ints(value, v, 2) && v[0] >= 0 && v[1] >= 0;
                if (ok) page->width = v[0], page->height = v[1];
            } else if (key == "format") {
                page->format = value;
            } else if (key == "filter") {
                std::vector<std::string> f = Values(value, 2);
                page->linearMin = IsLinear(f[0]);
                page->linearMag = IsLinear(f.size() > 1 ? f[1] : f[0]);
            } else if (key == "repeat") {
                page->repeatX = value.find('x') != std::string::npos;
                page->repeatY = value.find('y') != std::string::npos;
            } else if (key == "pma") {
                page->pma = value == "true";
            }
        } else {
            if (key == "bounds" || key == "xy" || key == "size") {
                bool both = key == "bounds";
                ok = Ints(value, v, both ? 4 : 2);
                // "bounds" carries x, y, width, height, so its sizes start at the third value;
                // "size" has them first. Only sizes must not be negative, x and y may be.
                int32_t* sizes = both ? v + 2 : v;
                if (ok && (key != "xy") && (sizes[0] < 0 || sizes[1] < 0)) ok = false;
                if (ok && key != "size") region->x = v[0], region->y = v[1];
                if (ok && key != "xy") region->width = sizes[0], region->height = sizes[1];
            } else if (key == "offsets" || key == "offset" || key == "orig") {
                bool both = key == "offsets";
                ok = Ints(value, v, both ? 4 : 2);
                if (ok && key != "orig") region->offsetX = (float)v[0], region->offsetY = (float)v[1];
                int32_t* sizes = both ? v + 2 : v;
                if (ok && key != "offset") {
                    ok = sizes[0] >= 0 && sizes[1] >= 0;
                    region->originalWidth = sizes[0];
                    region->originalHeight = sizes[1];
                }
            } else if (key == "rotate") {
                if (value == "true" || value == "90")
                    region->degrees = 90;
                else if (value == "false" || value == "0")
                    region->degrees = 0;
                else
                    ok = ToInt(value, &region->degrees) && (region->degrees % 90) == 0;
            } else if (key == "index") {
                ok = ToInt(value, &region->index);
            }
        }
        if (!ok) return fail("Invalid atlas value at line " + std::to_string(lineNumber) + ": " + line);
    }
    // Text may end while page lines are still being read, with no blank line or region to close
    // them.
    finishPage();
    if (atlas->m_pages.empty()) return fail("Atlas has no pages");
    for (auto& r : atlas->m_regions) {
        // Degrees other than a quarter turn are stored unturned; without "orig" nothing was cut away.
        if (r->degrees != 90) r->degrees = 0;
        // Done after parsing because the key lines of a region may come in any order, so "orig"
        // can precede or follow the size.
        if (r->originalWidth == 0 && r->originalHeight == 0) {
            r->originalWidth = r->width;
            r->originalHeight = r->height;
        }
        // AddRegion worked these out from an empty rectangle; only now are the size and turn
        // final.
        SkeletonAtlasRegion_UpdateUVs(r.get());
    }
    // Ownership passes to the caller, who deletes the atlas.
    return atlas.release();
}
