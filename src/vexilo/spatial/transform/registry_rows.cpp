// The registry's rows: the function list (function_list.h) expanded into
// one row per function, pointing at its body (functions.h), and checked
// against the list when compiled.
#include <initializer_list>
#include <utility>

#include "functions.h"
#include "registry.h"

namespace gk {

namespace {
// Annotation strings the function list names.
constexpr const char* kNum = "int | None";
constexpr const char* kShape = "int | tuple[int, ...] | None";
constexpr const char* k2D = "double[:, :]";

// A registry row from its parameters in order: positional-or-keyword ones
// first, then keyword-only ones.
struct ParamList {
    Param params[kMaxParams];
    bool keyword_only[kMaxParams];
    int n;
};
constexpr ParamList params_of(std::initializer_list<std::pair<Param, bool>> list) {
    ParamList l{};
    for (const auto& [param, kwonly] : list) {
        l.params[l.n] = param;
        l.keyword_only[l.n] = kwonly;
        ++l.n;
    }
    return l;
}
constexpr FuncSpec row(FuncId id, const char* name, Impl impl, const char* doc, const char* ret, ParamList l) {
    FuncSpec s{id, name, impl, doc, ret, 0, 0, {}};
    for (int i = 0; i < l.n; ++i) {
        if (i > 0 && l.keyword_only[i - 1] && !l.keyword_only[i]) throw "keyword-only parameters come last";
        s.params[i] = l.params[i];
        ++(l.keyword_only[i] ? s.nkwonly : s.npos);
    }
    return s;
}

#define GK_PARAM(name, conv, dflt, ann) {Param{#name, Conv::conv, Default::dflt, ann}, false},
#define GK_KWONLY(name, conv, dflt, ann) {Param{#name, Conv::conv, Default::dflt, ann}, true},
#define GK_ROW(id, pyname, doc, ret, params)                                                      \
    row(                                                                                          \
        F_##id, pyname, [](Call& call) -> PyObject* { return fn::id(args::id{call}); }, doc, ret, \
        params_of({params})),
constexpr FuncSpec kRows[F_COUNT] = {GK_FUNCTIONS(GK_ROW, GK_PARAM, GK_KWONLY)};
#undef GK_ROW
#undef GK_KWONLY
#undef GK_PARAM

// The rows are in id order, keyword-only parameters come last, and required
// parameters precede those with defaults among the positional ones.
constexpr bool rows_consistent() {
    for (int i = 0; i < F_COUNT; ++i) {
        const FuncSpec& s = kRows[i];
        if (s.id != i || s.npos + s.nkwonly > kMaxParams) return false;
        bool seen_default = false;
        for (int k = 0; k < s.npos; ++k) {
            if (s.params[k].dflt != Default::Required)
                seen_default = true;
            else if (seen_default)
                return false;
        }
    }
    return true;
}
static_assert(rows_consistent(), "registry rows disagree with the function list");
}  // namespace

const FuncSpec* const kRegistry = kRows;

}  // namespace gk
