/*
 * Parses two JSON texts into json-c trees and walks them in step until a pair of values differs;
 * SameJson owns both trees and releases them after the walk, which only borrows their nodes.
 */
#pragma once
#include <json-c/json.h>
#include <string>

namespace test_support {

// Two JSON texts with the same content: member order is the writer's own, and numbers are
// compared by value (the runner writes its reals as 3.0).
inline bool SameJsonObjects(json_object* x, json_object* y) {
    bool xn = json_object_is_type(x, json_type_int) || json_object_is_type(x, json_type_double);
    bool yn = json_object_is_type(y, json_type_int) || json_object_is_type(y, json_type_double);
    if (xn || yn) return xn && yn && json_object_get_double(x) == json_object_get_double(y);
    // json-c gives a JSON null as a null pointer, so x == y is true here only for two nulls;
    // values of different types come out unequal.
    if (!x || !y || json_object_get_type(x) != json_object_get_type(y)) return x == y;
    if (json_object_is_type(x, json_type_array)) {
        size_t n = json_object_array_length(x);
        if (n != json_object_array_length(y)) return false;
        for (size_t i = 0; i < n; ++i)
            if (!SameJsonObjects(json_object_array_get_idx(x, i), json_object_array_get_idx(y, i)))
                return false;
        return true;
    }
    if (json_object_is_type(x, json_type_object)) {
        // With equal counts, finding each key of x in y proves that y has no extra key.
        if (json_object_object_length(x) != json_object_object_length(y)) return false;
        json_object_object_foreach(x, key, value) {
            json_object* other = nullptr;
            if (!json_object_object_get_ex(y, key, &other) || !SameJsonObjects(value, other)) return false;
        }
        return true;
    }
    return json_object_equal(x, y);
}
inline bool SameJson(const std::string& a, const std::string& b) {
    json_object* x = json_tokener_parse(a.c_str());
    json_object* y = json_tokener_parse(b.c_str());
    // Unparsable text gives null and so never matches, and neither does the bare text null.
    bool same = x && y && SameJsonObjects(x, y);
    json_object_put(x);
    json_object_put(y);
    return same;
}

} // namespace test_support
