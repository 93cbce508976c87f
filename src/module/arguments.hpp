// Argument and result types of the module's functions. Strings arrive as bytes: a str as its
// UTF-8 form, a bytes object as it is. Anything else, mutable byte arrays included,
// is refused with the usual argument-mismatch TypeError.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "qorn/match.hpp"

namespace pyqorn {

// One string argument, read in place. The view is safe for the whole call: it points
// into the str's UTF-8 form or the bytes' buffer, neither of which ever changes, and
// the call's argument tuple (or keyword dict, a fresh one per call that no Python code
// can reach) holds a reference to the object until the call returns.
struct Text {
    std::string_view bytes;
};

// A str or bytes argument whose bytes the function takes itself (see utf8Form), so that
// a str with no UTF-8 form is refused by its name rather than as a mismatched argument.
// The object is held by the call's arguments, as for Text.
struct StrOrBytes {
    pybind11::handle object;
};

// A sequence of strings, read in place. The views point into the items, so the items
// must outlive them: `owner` is a tuple of the items taken when the argument is
// converted. Holding the caller's list would not do, since Python code that runs later
// in the same call (an `N.__index__`, another thread) may clear or rewrite the list
// and free the items it held.
struct TextList {
    std::vector<std::string_view> items;
    pybind11::object owner;
};

// A list of results, handed over as new Match objects that take over the records.
struct MatchList {
    std::vector<qorn::Match> records;
};

// The bytes of a str (its cached UTF-8 form) or of a bytes object; false for anything
// else, and for a str with no UTF-8 form (a lone surrogate).
inline bool viewBytes(PyObject* object, std::string_view& bytes) {
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (data == nullptr) {
            PyErr_Clear();
            return false;
        }
        bytes = std::string_view(data, static_cast<std::size_t>(size));
        return true;
    }
    if (PyBytes_Check(object)) {
        bytes = std::string_view(PyBytes_AS_STRING(object),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
        return true;
    }
    return false;
}

// The bytes of a str or bytes object; a str with no UTF-8 form is a ValueError that
// names it as `what`.
inline std::string_view utf8Form(pybind11::handle text, const std::string& what) {
    std::string_view bytes;
    if (!viewBytes(text.ptr(), bytes))
        throw pybind11::value_error(what + " is a str that has no UTF-8 form (it holds a lone surrogate)");
    return bytes;
}

}  // namespace pyqorn

namespace pybind11::detail {

template <>
struct type_caster<pyqorn::Text> {
    PYBIND11_TYPE_CASTER(pyqorn::Text, const_name("str"));

    bool load(handle source, bool) {
        return source && pyqorn::viewBytes(source.ptr(), value.bytes);
    }

    // Used for the defaults shown in signatures.
    static handle cast(const pyqorn::Text& text, return_value_policy, handle) {
        return make_caster<std::string_view>::cast(text.bytes, return_value_policy::copy, {});
    }
};

template <>
struct type_caster<pyqorn::StrOrBytes> {
    PYBIND11_TYPE_CASTER(pyqorn::StrOrBytes, const_name("str"));

    bool load(handle source, bool) {
        value.object = source;
        return source && (PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()));
    }
};

template <>
struct type_caster<pyqorn::TextList> {
    PYBIND11_TYPE_CASTER(pyqorn::TextList, const_name("List[str]"));

    bool load(handle source, bool) {
        PyObject* sequence = source.ptr();
        if (sequence == nullptr || !PySequence_Check(sequence) || PyUnicode_Check(sequence) ||
            PyBytes_Check(sequence))
            return false;
        return PyList_Check(sequence) ? loadList(sequence) : loadSequence(sequence);
    }

private:
    // The list's items into a tuple of our own, viewed on the way: one pass over them.
    bool loadList(PyObject* list) {
        const Py_ssize_t size = PyList_GET_SIZE(list);
        PyObject* snapshot = PyTuple_New(size);
        if (snapshot == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.owner = reinterpret_steal<object>(snapshot);
        // Allocating may start a garbage collection, whose finalizers may change the list.
        if (PyList_GET_SIZE(list) != size) return loadSequence(list);
        value.items.resize(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* item = PyList_GET_ITEM(list, i);
            Py_INCREF(item);
            PyTuple_SET_ITEM(snapshot, i, item);
            if (!pyqorn::viewBytes(item, value.items[static_cast<std::size_t>(i)])) return false;
        }
        return true;
    }

    // A tuple is kept as it is, since nothing can change it; any other sequence is
    // copied into a new tuple.
    bool loadSequence(PyObject* sequence) {
        PyObject* items = PySequence_Tuple(sequence);
        if (items == nullptr) {
            PyErr_Clear();
            return false;
        }
        value.owner = reinterpret_steal<object>(items);
        const Py_ssize_t size = PyTuple_GET_SIZE(items);
        value.items.resize(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!pyqorn::viewBytes(PyTuple_GET_ITEM(items, i), value.items[static_cast<std::size_t>(i)]))
                return false;
        }
        return true;
    }
};

template <>
struct type_caster<pyqorn::MatchList> {
    PYBIND11_TYPE_CASTER(pyqorn::MatchList,
                         const_name("List[") + make_caster<qorn::Match>::name + const_name("]"));

    bool load(handle, bool) { return false; }

    static handle cast(pyqorn::MatchList&& list, return_value_policy, handle parent) {
        pybind11::list result(list.records.size());
        std::size_t index = 0;
        for (qorn::Match& record : list.records) {
            object item = reinterpret_steal<object>(
                make_caster<qorn::Match>::cast(std::move(record), return_value_policy::move, parent));
            if (!item) return handle();
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(index++), item.release().ptr());
        }
        return result.release();
    }
};

}  // namespace pybind11::detail
