// The Python face of the prepared index: argument conversion, results as Hit tuples,
// the pickled state's tuple, and the one guard of an index built once. The ranking is
// the matching layer's (ByteIndex, TextIndex), and so are the threads of match_many
// (rankMany), which this file only lets stop when Python has a signal to handle.
//
// Failures: a file that cannot be opened raises the OSError subclass errno names
// (FileNotFoundError, IsADirectoryError, PermissionError) with the path; an unknown
// key, a negative N or workers, an unknown comparison, and a str argument or option
// without a UTF-8 form raise ValueError, naming it, as does a pickled state that no
// index gives ("not the state of an Index"); an option that is not str or bytes, and
// any use of an Index that was never built, raise TypeError; match_many without a
// single thread raises RuntimeError; std::bad_alloc becomes MemoryError by pybind11's
// own translation. An empty cell that ends a column's list of an options
// file before rows that hold values is no error: it warns with UnreadOptionsWarning.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "qorn/csv.hpp"
#include "qorn/index.hpp"
#include "qorn/options_file.hpp"
#include "qorn/rank_many.hpp"
#include "qorn/text_costs.hpp"
#include "qorn/transitions.hpp"

namespace py = pybind11;
using pyqorn::StrOrBytes;
using pyqorn::utf8Form;

namespace {

// The Hit named tuple, defined in Python by the package, handed over at its import.
PyTypeObject* hitType = nullptr;

// How a class statement's instances are freed; a tuple type that frees its own way (a
// struct sequence frees every field it declares) would free more than three items.
destructor classInstanceDealloc = nullptr;

// Hits are made as tuples of three are, without a call into Python, so only a type
// whose instances are laid out and freed exactly as tuples are will do: a class
// statement's direct subclass of tuple without a dict, such as a named tuple. Its
// fields must be those of a hit.
bool isHitType(PyTypeObject* type) {
    if (type->tp_base != &PyTuple_Type || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
        type->tp_dealloc != classInstanceDealloc || type->tp_basicsize != PyTuple_Type.tp_basicsize ||
        type->tp_itemsize != PyTuple_Type.tp_itemsize || type->tp_dictoffset != 0)
        return false;
    const py::handle given(reinterpret_cast<PyObject*>(type));
    return py::hasattr(given, "_fields") &&
           py::make_tuple("value", "distance", "index").equal(given.attr("_fields"));
}

// A file path as Python takes one (str, bytes or os.PathLike), in the bytes the file
// system sees, together with the object to name in errors.
struct FilePath {
    std::string bytes;
    py::object shown;
};

FilePath filePath(const py::object& path) {
    const py::object fspath = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!fspath) throw py::error_already_set();
    py::object encoded = fspath;
    if (PyUnicode_Check(fspath.ptr())) {
        encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fspath.ptr()));
        if (!encoded) throw py::error_already_set();
    }
    std::string bytes(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
    return {std::move(bytes), fspath};
}

[[noreturn]] void raiseOSError(int error, const py::object& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

// How an index compares text: made for recognised text, or the module's bytes.
enum class Comparison { text, bytes };

Comparison comparisonOf(const py::object& name) {
    if (PyUnicode_Check(name.ptr())) {
        const std::string given = name.cast<std::string>();
        if (given == "text") return Comparison::text;
        if (given == "bytes") return Comparison::bytes;
    }
    throw py::value_error("comparison must be 'text' or 'bytes', not " + std::string(py::repr(name)));
}

// The table of an index, read from `transitionsFilepath` (empty: the built-in one).
struct Costs {
    std::optional<qorn::PairCosts> bytes;
    std::optional<qorn::TextCosts> text;
};

Costs loadCosts(const py::object& transitionsFilepath, std::string_view allowedChars, Comparison comparison) {
    std::string path;
    py::object shown = py::str("");
    if (!(PyUnicode_Check(transitionsFilepath.ptr()) && PyUnicode_GET_LENGTH(transitionsFilepath.ptr()) == 0)) {
        FilePath file = filePath(transitionsFilepath);
        path = std::move(file.bytes);
        shown = file.shown;
    }
    Costs costs;
    if (comparison == Comparison::bytes) {
        costs.bytes = qorn::preparePairCosts(path, allowedChars);
        if (!costs.bytes) raiseOSError(errno, shown);
    } else {
        costs.text = qorn::prepareTextCosts(path, allowedChars);
        if (!costs.text) raiseOSError(errno, shown);
    }
    return costs;
}

// Strings from any iterable of str or bytes: a tuple of the items, which keeps them
// alive, and views of their bytes. `what` names them in errors.
struct Strings {
    py::tuple items;
    std::vector<std::string_view> views;
};

Strings strings(const py::object& iterable, const char* what) {
    if (PyUnicode_Check(iterable.ptr()) || PyBytes_Check(iterable.ptr()))
        throw py::type_error(std::string(what) + " must be an iterable of str or bytes, not a single " +
                             Py_TYPE(iterable.ptr())->tp_name);
    Strings result{py::reinterpret_steal<py::tuple>(PySequence_Tuple(iterable.ptr())), {}};
    if (!result.items) throw py::error_already_set();
    const std::size_t count = result.items.size();
    result.views.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = PyTuple_GET_ITEM(result.items.ptr(), static_cast<Py_ssize_t>(i));
        if (!PyUnicode_Check(item) && !PyBytes_Check(item))
            throw py::type_error(std::string(what) + " " + std::to_string(i) + " is " + Py_TYPE(item)->tp_name +
                                 ", not str or bytes");
        result.views[i] = utf8Form(item, std::string(what) + " " + std::to_string(i));
    }
    return result;
}

// Bytes of a file as text to show: UTF-8, any stray bytes kept as surrogates.
py::object shownText(const std::string& bytes) {
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape"));
}

// An empty cell ended a column's list while rows after it hold values: the package's
// UnreadOptionsWarning says where, and how many were not read.
void warnUnread(const py::object& path, const py::object& key, std::size_t line, std::size_t notRead) {
    const py::object warning = py::module_::import("pyqorn_index").attr("UnreadOptionsWarning")(path, key, line, notRead);
    // A compiled function has no frame of its own: level 1 is the package's from_file,
    // which calls this one, and level 2 its caller.
    py::module_::import("warnings").attr("warn")(warning, py::arg("stacklevel") = 2);
}

std::size_t resultCount(Py_ssize_t N) {
    if (N < 0) throw py::value_error("N must be 0 or more, not " + std::to_string(N));
    return static_cast<std::size_t>(N);
}

// How far from the nearest hit others may lie: None for any distance.
double withinOf(const py::object& within) {
    if (within.is_none()) return std::numeric_limits<double>::infinity();
    if (!PyFloat_Check(within.ptr()) && !PyLong_Check(within.ptr()))
        throw py::type_error(std::string("within must be a number or None, not ") + Py_TYPE(within.ptr())->tp_name);
    const double value = PyFloat_AsDouble(within.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!(value >= 0.0)) throw py::value_error("within must be None or 0 or more, not " + std::string(py::str(within)));
    return value;
}

constexpr std::uint64_t kStateVersion = 2;

[[noreturn]] void refuseState() { throw py::value_error("not the state of an Index"); }

class Index {
public:
    Index(const py::object& options, const py::object& transitionsFilepath, StrOrBytes allowedChars,
          const py::object& comparison) {
        Costs costs = loadCosts(transitionsFilepath, utf8Form(allowedChars.object, "allowedChars"),
                                comparisonOf(comparison));
        Strings given = strings(options, "option");
        values_ = given.items;
        build(given.views, std::move(costs));
    }

    static std::unique_ptr<Index> fromFile(const py::object& filepath, StrOrBytes key,
                                           const py::object& transitionsFilepath, StrOrBytes allowedChars,
                                           bool skipEmpty, const py::object& comparison) {
        const Comparison compared = comparisonOf(comparison);
        const std::string wanted(utf8Form(key.object, "key"));
        const std::string_view allowed = utf8Form(allowedChars.object, "allowedChars");
        const FilePath file = filePath(filepath);
        std::optional<std::string> content = qorn::readFileBytes(file.bytes);
        if (!content) raiseOSError(errno, file.shown);
        Costs costs = loadCosts(transitionsFilepath, allowed, compared);
        const qorn::OptionsFile options(qorn::OptionsFile::Content{}, std::move(*content), wanted,
                                        skipEmpty ? qorn::OptionsFile::EmptyCells::Skipped
                                                  : qorn::OptionsFile::EmptyCells::EndTheList);
        if (!options.keyFound()) {
            py::list header;
            for (const std::string& field : options.header()) header.append(shownText(field));
            throw py::value_error(py::str("key {!r} is not a column of {}; its header holds {!r}")
                                      .format(shownText(wanted), file.shown, header).cast<std::string>());
        }
        auto index = std::unique_ptr<Index>(new Index);
        index->build(options.options(), std::move(costs));
        if (options.endLine() != 0) {
            const std::size_t notRead = options.valuesNotRead();
            if (notRead > 0) warnUnread(file.shown, shownText(wanted), options.endLine(), notRead);
        }
        return index;
    }

    std::size_t size() const { return index_->size(); }
    std::size_t nbytes() const { return index_->heldBytes(); }
    std::string comparison() const { return textIndex() ? "text" : "bytes"; }

    py::list match(StrOrBytes extracted, Py_ssize_t N, const py::object& within) const {
        const std::string_view text = utf8Form(extracted.object, "extracted");
        const std::size_t count = resultCount(N);
        const double reach = withinOf(within);
        std::vector<qorn::Ranked> ranked;
        {
            // The extracted string is immutable and held by the call's arguments, and
            // the index never changes: other threads may run meanwhile.
            py::gil_scoped_release release;
            ranked = index_->best(text, count, reach);
        }
        return hits(ranked);
    }

    py::list matchMany(const py::object& extracteds, Py_ssize_t N, Py_ssize_t workers,
                       const py::object& within) const {
        const std::size_t count = resultCount(N);
        const double reach = withinOf(within);
        if (workers < 0) throw py::value_error("workers must be 0 (every core) or more, not " + std::to_string(workers));
        const Strings queries = strings(extracteds, "extracted string");
        std::vector<std::vector<qorn::Ranked>> results(queries.views.size());
        const std::size_t threads = qorn::rankingThreads(static_cast<std::size_t>(workers), queries.views.size());
        bool ranked;
        {
            // The queries are held by `queries`, and the index never changes.
            py::gil_scoped_release release;
            // Ctrl-C stops the threads after the queries they are ranking.
            ranked = qorn::rankMany(*index_, queries.views, count, reach, threads, results, [] {
                py::gil_scoped_acquire acquire;
                return PyErr_CheckSignals() != 0;
            });
        }
        if (!ranked) throw py::error_already_set();
        py::list batches(results.size());
        for (std::size_t i = 0; i < results.size(); ++i)
            PyList_SET_ITEM(batches.ptr(), static_cast<Py_ssize_t>(i), hits(results[i]).release().ptr());
        return batches;
    }

    py::tuple state() const {
        const qorn::PackedOptions options = qorn::packedOptions(*index_);
        const qorn::TextIndex* text = textIndex();
        const std::string table = text ? qorn::packedCosts(text->costs()) : qorn::packedCosts(byteIndex()->costs());
        return py::make_tuple(kStateVersion, values_.is_none() ? py::object(py::none()) : py::object(values_),
                              py::bytes(options.texts), py::bytes(options.lengths), py::str(comparison()),
                              py::bytes(table));
    }

    static std::unique_ptr<Index> fromState(const py::tuple& state) {
        if (state.size() != 6 || !PyLong_Check(state[0].ptr()) ||
            PyLong_AsUnsignedLongLong(state[0].ptr()) != kStateVersion) {
            PyErr_Clear();
            throw py::value_error("not the state of an Index of this version");
        }
        const py::handle comparison = state[4];
        if (!PyUnicode_Check(comparison.ptr())) refuseState();
        Costs costs;
        if (comparison.equal(py::str("bytes"))) {
            costs.bytes = qorn::unpackedPairCosts(bytesOf(state[5]));
            if (!costs.bytes) refuseState();
        } else if (comparison.equal(py::str("text"))) {
            costs.text = qorn::unpackedTextCosts(bytesOf(state[5]));
            if (!costs.text) refuseState();
        } else {
            refuseState();
        }
        const std::optional<std::vector<std::string_view>> options =
            qorn::unpackedOptions(bytesOf(state[2]), bytesOf(state[3]));
        if (!options) refuseState();
        auto index = std::unique_ptr<Index>(new Index);
        if (!state[1].is_none()) {
            if (!PyTuple_Check(state[1].ptr())) refuseState();
            const py::tuple values = py::reinterpret_borrow<py::tuple>(state[1]);
            if (values.size() != options->size()) refuseState();
            // Each value is what the index hands back for its option: it must be that option.
            for (std::size_t i = 0; i < options->size(); ++i) {
                PyObject* value = PyTuple_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i));
                std::string_view bytes;
                if (!pyqorn::viewBytes(value, bytes) || bytes != (*options)[i]) refuseState();
            }
            index->values_ = values;
        }
        index->build(*options, std::move(costs));
        return index;
    }

private:
    Index() = default;

    void build(const std::vector<std::string_view>& options, Costs costs) {
        if (costs.text)
            index_ = std::make_unique<qorn::TextIndex>(options, std::move(*costs.text));
        else
            index_ = std::make_unique<qorn::ByteIndex>(options, std::move(*costs.bytes));
    }

    const qorn::TextIndex* textIndex() const { return dynamic_cast<const qorn::TextIndex*>(index_.get()); }
    const qorn::ByteIndex* byteIndex() const { return dynamic_cast<const qorn::ByteIndex*>(index_.get()); }

    static std::string_view bytesOf(py::handle object) {
        if (!PyBytes_Check(object.ptr())) refuseState();
        return std::string_view(PyBytes_AS_STRING(object.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr())));
    }

    py::object value(std::size_t position) const {
        if (!values_.is_none())
            return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(values_.ptr(), static_cast<Py_ssize_t>(position)));
        const std::string_view text = index_->option(position);
        // Options read from a file are bytes: any of them decodes, the ones that are not
        // UTF-8 with their stray bytes kept as surrogates.
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
    }

    py::list hits(const std::vector<qorn::Ranked>& ranked) const {
        if (hitType == nullptr) throw std::runtime_error("pyqorn_index._core is used without pyqorn_index");
        py::list result(ranked.size());
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            // A named tuple is a tuple subclass without a dict: its instances are made as
            // tuples are, without a call into Python.
            PyObject* hit = hitType->tp_alloc(hitType, 3);
            if (hit == nullptr) throw py::error_already_set();
            py::object owned = py::reinterpret_steal<py::object>(hit);
            PyTuple_SET_ITEM(hit, 0, value(ranked[i].position).release().ptr());
            PyTuple_SET_ITEM(hit, 1, PyFloat_FromDouble(ranked[i].distance));
            PyTuple_SET_ITEM(hit, 2, PyLong_FromSize_t(ranked[i].position));
            for (Py_ssize_t field = 0; field < 3; ++field)
                if (PyTuple_GET_ITEM(hit, field) == nullptr) throw py::error_already_set();
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), owned.release().ptr());
        }
        return result;
    }

    std::unique_ptr<qorn::PreparedIndex> index_;
    py::object values_ = py::none();
};

// The docstrings of Index; pybind11 puts the signature line before each.
namespace docs {

constexpr const char* kIndex = R"(Candidates and a transitions table prepared once, for many queries.

    >>> index = Index(["Oslo", "Bergen", "Trondheim"])
    >>> index.match("0sl0")
    [Hit(value='Oslo', distance=1.0, index=0)]

Build one from a list, Index(options, ...), or from a column of an options file,
Index.from_file(filepath, key, ...). It compares text one of two ways, its
comparison: "text" (the default), made for recognised text: characters rather than
bytes, blanks tidied, any case, accents near their letters, a dropped or extra
letter no dearer than a wrong one; or "bytes", whose rankings are exactly those
pyqorn.match gives for the same candidates and table. Equal distances keep the
candidates' order.

An index never changes once built: it is safe to share between threads, and match
and match_many let other Python threads run while they rank. It pickles with its
candidates and its table (__getstate__, __setstate__), so that another process or
machine needs neither file; len() gives the number of candidates and nbytes the
memory they take.)";

constexpr const char* kInit = R"(Prepares the candidates and the table.

options: any iterable of str (taken as UTF-8) or bytes. Their bytes are copied once;
  a hit gives back the very object given.
transitionsFilepath: a transitions file, read once now; "" for the built-in table.
  Under the text comparison its keys of one character count (of keys that compose
  alike, such as é and e with a combining acute, the first in the file), and its
  header's first field may carry the comparison's rules ("text dropped=0.6
  extra=0.9 ...").
allowedChars: restricts the table to these desired-side characters; "" for all.
comparison: "text" or "bytes" (see the class).

Raises TypeError for an option that is not str or bytes and ValueError for a str
with no UTF-8 form, both naming its position, and the OSError subclass of a
transitions file that cannot be opened (FileNotFoundError, IsADirectoryError,
PermissionError) with its name.)";

constexpr const char* kFromFile = R"(An index of the candidates in one column of an options file.

filepath: the options file, as str, bytes or os.PathLike.
key: the header field of the column; "" for the second column.
transitionsFilepath, allowedChars, comparison: as for Index().
skip_empty: False reads the column as pyqorn.matchf does, up to its first empty
  cell; where rows after that cell hold values, an UnreadOptionsWarning gives the
  cell's line and how many were not read. True passes over empty cells and reads
  every other one.

The file is read by the module's rules: one row a line, a byte-order mark at the
start skipped. Hits give the candidates as str decoded from UTF-8, bytes that are
not UTF-8 kept as surrogates (surrogateescape). Raises the OSError subclass of a
file that cannot be opened with its name, and ValueError for a key that is not in
the header, listing the header's fields.)";

constexpr const char* kComparison = R"(How the index compares text: "text" or "bytes".)";

constexpr const char* kMatch = R"(The N candidates nearest to extracted, nearest first.

extracted: the recognised string, str (taken as UTF-8) or bytes.
N: how many hits; beyond the number of candidates it gives them all, 0 none.
within: None, or a distance: only the hits no farther than that from the nearest
  come back, and the search passes over the rest, so that a runner-up far behind
  is cheap to rule out.

Returns a list of Hit(value, distance, index): the candidate as given, its distance
and its position among the candidates; equal distances keep the candidates' order.
Raises ValueError for N or within below 0.)";

constexpr const char* kMatchMany = R"(match for each of many recognised strings, on threads of its own.

extracteds: any iterable of str or bytes.
N, within: as for match.
workers: the threads that rank, at most one per usable core (the cores this process
  may run on): 0, or any number above theirs, asks for one per core. The results
  are the same whatever the number.

Returns one list of hits per string, in order. Ctrl-C stops the threads after the
strings they are ranking and raises KeyboardInterrupt. Raises TypeError for an item
that is not str or bytes, naming its position, and ValueError for N, workers or
within below 0.)";

constexpr const char* kLen = "The number of candidates.";

constexpr const char* kNbytes =
    "The bytes the index holds: the candidates' own and about 26 bytes of its own per candidate.";

constexpr const char* kSetState = R"(Rebuilds an index from what __getstate__ gave for pickling.

The state holds the candidates' bytes, the values a hit gives back (None for an index
read from a file) and the table's entries, so no file is read again. A state that is
not one of this version, or that holds what no index of it holds (a rule or a cost
out of its range, entries out of order, a number cut short), raises ValueError.)";

}  // namespace docs

// For an object that holds no Index (made by __new__ alone, or unpickled without its
// state), pybind11 hands the methods raw memory; only an Index that was built is among
// the objects it registered.
bool isBuilt(const Index* index) {
    static const py::detail::type_info* const type = py::detail::get_type_info(typeid(Index));
    return index != nullptr && py::detail::get_object_handle(index, type);
}

// Each method of Index is reached through this check.
template <class Result, class... Args>
auto ofBuilt(Result (Index::*method)(Args...) const) {
    return [method](const Index* self, Args... args) -> Result {
        if (!isBuilt(self))
            throw py::type_error("this Index was never built: make one with Index(options) or Index.from_file()");
        return (self->*method)(std::forward<Args>(args)...);
    };
}

// Indexes whose __init__ or __setstate__ is running. Python code that runs while the
// arguments are read (a generator of options, an __fspath__, another thread) must not
// build the same index meanwhile. Read and changed only under the interpreter lock.
std::unordered_set<PyObject*> beingBuilt;

// A build of an index (its __init__ or __setstate__, passed as `build`) that refuses an
// index built already, or being built. pybind11 passes over both on an object built
// already, without a call, so this is no function of pybind11's own. An index never
// changes once built, since other threads may be ranking with it without the
// interpreter lock.
PyObject* buildOnce(PyObject* build, PyObject* args, PyObject* kwargs) {
    PyObject* self = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    // Anything but an Index is build's to refuse.
    if (self == nullptr || !py::isinstance<Index>(self)) return PyObject_Call(build, args, kwargs);
    if (!beingBuilt.insert(self).second) {
        PyErr_SetString(PyExc_TypeError, "this Index is being built already");
        return nullptr;
    }
    PyObject* result = nullptr;
    if (isBuilt(py::handle(self).cast<const Index*>()))
        PyErr_SetString(PyExc_TypeError, "this Index is built already, and an index never changes: make a new one");
    else
        result = PyObject_Call(build, args, kwargs);
    beingBuilt.erase(self);
    return result;
}

// Puts buildOnce before the method `name` of `cls`, with the name and docstring it had.
void refuseBuildingTwice(const py::object& cls, const char* name) {
    const py::object build = cls.attr(name);
    // The definitions live as long as the module.
    static std::deque<PyMethodDef> definitions;
    const std::string doc = py::str(build.attr("__doc__"));
    definitions.push_back({name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&buildOnce)),
                           METH_VARARGS | METH_KEYWORDS, strdup(doc.c_str())});
    const py::object function =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&definitions.back(), build.ptr(), nullptr));
    if (!function) throw py::error_already_set();
    const py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    cls.attr(name) = method;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled part of pyqorn_index; import pyqorn_index instead.";

    // The module's own field splitter, for the Python readers of CSV files (the
    // command line, the fitter), so that every file of the package is read by one rule.
    m.def(
        "split_fields",
        [](StrOrBytes line) {
            qorn::FieldSplitter splitter;
            py::list fields;
            for (const std::string_view field : splitter.split(utf8Form(line.object, "line")))
                fields.append(py::bytes(field.data(), field.size()));
            return fields;
        },
        py::arg("line"),
        "The fields of one line (bytes, without its line end) by the CSV rules of the\n"
        "module's files: quoting within the line, no empty field after a final comma.");

    // Read off a class of our own: a class statement over tuple, without a dict.
    const py::object probe = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "Probe", py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyTuple_Type))),
        py::dict(py::arg("__slots__") = py::tuple()));
    classInstanceDealloc = reinterpret_cast<PyTypeObject*>(probe.ptr())->tp_dealloc;

    m.def("_use_hit_type", [](py::type type) {
        if (!isHitType(reinterpret_cast<PyTypeObject*>(type.ptr())))
            throw py::type_error("the hit type must be a named tuple of the fields value, distance and index");
        Py_XDECREF(reinterpret_cast<PyObject*>(hitType));
        hitType = reinterpret_cast<PyTypeObject*>(type.release().ptr());
    });

    py::class_<Index> index(m, "Index", docs::kIndex);
    // Shown, and pickled, as the package's own class.
    index.attr("__module__") = "pyqorn_index";
    index
        .def(py::init<const py::object&, const py::object&, StrOrBytes, const py::object&>(), py::arg("options"),
             py::arg("transitionsFilepath") = py::str(""), py::arg("allowedChars") = py::str(""),
             py::kw_only(), py::arg("comparison") = py::str("text"), docs::kInit)
        .def_static("from_file", &Index::fromFile, py::arg("filepath"), py::arg("key"),
                    py::arg("transitionsFilepath") = py::str(""), py::arg("allowedChars") = py::str(""),
                    py::kw_only(), py::arg("skip_empty") = false, py::arg("comparison") = py::str("text"),
                    docs::kFromFile)
        .def_property_readonly("comparison", ofBuilt(&Index::comparison), docs::kComparison)
        .def("match", ofBuilt(&Index::match), py::arg("extracted"), py::arg("N") = 1, py::arg("within") = py::none(),
             docs::kMatch)
        .def("match_many", ofBuilt(&Index::matchMany), py::arg("extracteds"), py::arg("N") = 1,
             py::arg("workers") = 1, py::arg("within") = py::none(), docs::kMatchMany)
        .def("__len__", ofBuilt(&Index::size), docs::kLen)
        .def_property_readonly("nbytes", ofBuilt(&Index::nbytes), docs::kNbytes)
        .def("__repr__", [](const Index* index) {
            if (!isBuilt(index)) return std::string("<pyqorn_index.Index, never built>");
            return "<pyqorn_index.Index of " + std::to_string(index->size()) + " options>";
        })
        .def(py::pickle(ofBuilt(&Index::state), [](const py::tuple& state) { return Index::fromState(state); }),
             docs::kSetState)
        // Every protocol pickles an index as protocol 2 does: a new object, then its
        // state. Protocols 0 and 1 would otherwise make the copy through the base class,
        // which no object can be made of.
        .def("__reduce__", [](const py::object& self) {
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                  py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
        });

    refuseBuildingTwice(index, "__init__");
    refuseBuildingTwice(index, "__setstate__");
}
