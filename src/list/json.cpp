/*
 * Writes the JSON document as pieces of text, which must come in the order begin, any number of
 * entry calls, finish. Each small object is built and dumped by the JSON library, with its keys in
 * the order given, while the outer object and its two lists are put together by hand. Problems may
 * arrive while the entry list is still open, so they gather in problems_ until finish copies them
 * out.
 */
#include "json.hpp"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "program/program.hpp"

namespace dudozivo {
namespace {

using Json = nlohmann::ordered_json;

// Eight digits and a zero fill the 9 bytes; 0x1A2B becomes "00001A2B".
std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

// A member "key":value, as the document's text.
std::string member(const char* key, const Json& value) { return Json(key).dump() + ":" + value.dump(); }

}  // namespace

// The result is plain ASCII, so the library's dump, which by default throws on invalid UTF-8,
// accepts names of any bytes. Quotes and backslashes pass through here and are escaped by dump.
// "a%b" becomes "a%25b", which keeps the form reversible.
std::string json_bytes(const char* bytes, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte <= 0x7E && byte != '%') {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

std::string json_bytes(const char* text) { return json_bytes(text, std::strlen(text)); }

// Leaves the entry list open, without a line break: the first entry brings its own, and an empty
// list closes on the same line.
void JsonDocument::begin(const char* image_path, std::optional<std::uint64_t> length, bool start_known,
                         std::uint64_t start, bool found) {
    const Json image = {{"path", json_bytes(image_path)}, {"length", length ? Json(*length) : Json(nullptr)}};
    const Json start_object = start_known ? Json{{"offset", start}, {"found", found}} : Json(nullptr);
    std::string head = "{";
    head += member("version", JSON_VERSION);
    head += ",\n";
    head += member("image", image);
    head += ",\n";
    head += member("start", start_object);
    head += ",\n\"entries\":[";
    put_out(head.c_str());
}

void JsonDocument::entry(const Entry& entry, std::uint32_t crc, RomChecksums sums) {
    const Json e = {{"offset", entry.offset},
                    {"size", entry.size},
                    {"fill", dudozivo_fill_size(entry.size)},
                    {"name", json_bytes(entry.name())},
                    {"ext", json_bytes(entry.ext())},
                    {"crc32", hex8(crc)},
                    {"p", hex8(sums.prg)},
                    {"c", hex8(sums.chr)}};
    // The separator goes before each entry, since JSON allows no comma after the last one.
    put_out(first_entry_ ? "\n" : ",\n");
    put_out(e.dump().c_str());
    first_entry_ = false;
}

void JsonDocument::problem(const Problem& p) {
    // Problems of these two shapes concern no place in the image, so their offset is null rather
    // than a misleading 0.
    const Json object = {{"offset", p.shape == Shape::of_image || p.shape == Shape::file ? Json(nullptr) : Json(p.offset)},
                         {"kind", p.kind},
                         {"level", level_name(p.level)},
                         {"text", json_bytes(p.text.c_str())}};
    // The separator is stored along with the object, so finish can put the kept text out as it
    // stands.
    problems_.add((first_problem_ ? "\n" : ",\n") + object.dump());
    first_problem_ = false;
}

void JsonDocument::finish(const JsonEnd& end, const JsonSizeLimit& size, bool check, int status) {
    Json end_object = nullptr, trailing = nullptr;
    // Without a walk, both "end" and "trailing" stay null.
    if (end.walk != nullptr) {
        const bool end_record = end.walk->stop == DUDOZIVO_STOP_END_RECORD;
        end_object = {{"offset", static_cast<std::uint64_t>(end.walk->offset)},
                      {"stop", stop_kind(end.walk->stop)},
                      {"end_record", end_record},
                      {"whole", dudozivo_stop_is_clean(end.walk->stop) != 0}};
        trailing = {{"offset", end.trailing_offset}, {"length", end.trailing}};
    }
    Json limit = nullptr;
    if (size.given) {
        Json first = nullptr;
        if (size.over) {
            first = {{"offset", size.first_offset}, {"what", size.first_what}, {"by", size.by}};
            // The name is already in json_bytes form; encoding it again would turn each '%' into
            // "%25".
            if (std::strcmp(size.first_what, "entry") == 0) first["name"] = size.first_name;
        }
        const SizeFit fit = size_fit(size.limit, size.used);
        limit = {{"limit", size.limit},
                 {"used", size.used},
                 {"free", fit.free},
                 {"over", fit.over},
                 {"first_over", first}};
    }
    // first_entry_ still true means nothing was written since the bracket, giving "entries":[] on
    // one line.
    std::string tail = first_entry_ ? "],\n" : "\n],\n";
    tail += member("end", end_object) + ",\n" + member("trailing", trailing) + ",\n" + member("size_limit", limit) +
            ",\n\"problems\":[";
    // This opens the problem list, so it has to go out before the kept problems do.
    put_out(tail.c_str());
    problems_.put_all();
    tail = first_problem_ ? "],\n" : "\n],\n";
    tail += member("check", check) + ",\n" + member("status", status) + "}\n";
    put_out(tail.c_str());
}

}  // namespace dudozivo
