// The Python face of the module: argument conversion, docstrings and registration.
//
// Failures cross into Python by pybind11's own translation of the standard exceptions;
// the module registers none of its own. What the engine throws, and what callers see:
//   std::runtime_error "Could not open options file."            -> RuntimeError
//   std::invalid_argument "Key not found in options file header." -> ValueError
//   std::length_error "vector too long" (a negative N)            -> ValueError
//   std::bad_alloc (memory exhausted, or a buffer or file larger
//     than the memory the machine has available)                 -> MemoryError
// A transitions file that cannot be opened is no failure: two lines on standard
// error, and the built-in table.
#include <pybind11/pybind11.h>

#include "arguments.hpp"
#include "qorn/distance.hpp"
#include "qorn/match.hpp"

namespace py = pybind11;
using pyqorn::MatchList;
using pyqorn::Text;
using pyqorn::TextList;

namespace {

const char* const kModuleDoc = R"(
        pyqorn.distance(extracted, desired, transitions="", allowed="")
        pyqorn.match(extracted, options, numResults=1, transitions="", allowed="")
        pyqorn.matchf(extracted, filepath, key, numResults=1, transitions="", allowed="")
    )";

const char* const kDistanceDoc = R"(
Calculate the QORN string distance between two strings.

Parameters
----------
@param extracted [str] - extracted (handwritten) string
@param desired [str] - desired/expected string to match against
@param transitions [str] - file path to custom transitions Csv file
@param allowed [str] - string of characters allowed in result

Returns
-------
@out distance [double] - QORN between input strings
        )";

// The parameters both ranking functions share, and what they return.
#define QORN_RANKING_DOC_TAIL \
    "@param numResults [int] - number of results to return\n" \
    "@param transitions [str] - file path to custom transitions CSV file\n" \
    "@param allowed [str] - string of characters allowed in result\n" \
    "\n" \
    "Returns\n" \
    "-------\n" \
    "@out matches [List.Match] - matches with distances\n" \
    "        "

const char* const kMatchDoc =
    "\n"
    "Find best matches for extracted string from a list of options.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "@param extracted [str] - extracted (handwritten) string\n"
    "@param options [List.str] - list of possible options to match against\n"
    QORN_RANKING_DOC_TAIL;

const char* const kMatchfDoc =
    "\n"
    "Find best matches for extracted string from a list of options provided in a CSV file. "
    "The options file may have multiple lists with the header representing the key.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "@param extracted [str] - extracted (handwritten) string\n"
    "@param filepath [str] - file path to options CSV file\n"
    "@param key [str] - column header for list in options file\n"
    QORN_RANKING_DOC_TAIL;

}  // namespace

PYBIND11_MODULE(pyqorn, m) {
    m.doc() = kModuleDoc;

    py::class_<qorn::Match>(m, "Match")
        .def(py::init([](Text value) { return qorn::Match{std::string(value.bytes), 0.0}; }))
        .def_property(
            "value", [](const qorn::Match& match) { return match.value; },
            [](qorn::Match& match, Text value) { match.value = std::string(value.bytes); })
        .def_readwrite("distance", &qorn::Match::distance)
        .def("__repr__", &qorn::shortForm)
        .def("__str__", &qorn::longForm);

    m.def(
        "distance",
        [](Text extracted, Text desired, Text transitionsFilepath, Text allowedChars) {
            return qorn::distance(extracted.bytes, desired.bytes, transitionsFilepath.bytes,
                                  allowedChars.bytes);
        },
        kDistanceDoc, py::arg("extracted"), py::arg("desired"),
        py::arg("transitionsFilepath") = Text{}, py::arg("allowedChars") = Text{});

    m.def(
        "match",
        [](Text extracted, const TextList& options, std::int32_t N, Text transitionsFilepath,
           Text allowedChars) {
            return MatchList{qorn::match(extracted.bytes, options.items, N,
                                         transitionsFilepath.bytes, allowedChars.bytes)};
        },
        kMatchDoc, py::arg("extracted"), py::arg("options"), py::arg("N") = 1,
        py::arg("transitionsFilepath") = Text{}, py::arg("allowedChars") = Text{});

    m.def(
        "matchf",
        [](Text extracted, Text filepath, Text key, std::int32_t N, Text transitionsFilepath,
           Text allowedChars) {
            return MatchList{qorn::matchf(extracted.bytes, std::string(filepath.bytes),
                                          std::string(key.bytes), N,
                                          transitionsFilepath.bytes, allowedChars.bytes)};
        },
        kMatchfDoc, py::arg("extracted"), py::arg("filepath"), py::arg("key"), py::arg("N") = 1,
        py::arg("transitionsFilepath") = Text{}, py::arg("allowedChars") = Text{});
}
