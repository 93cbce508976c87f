// `distance` without the distance: same parameters, keyword names, defaults and
// argument conversion, returning a float at once. Timing it against `pyqorn.distance`
// tells the binding's own cost apart from the work.
#include <pybind11/pybind11.h>

#include "arguments.hpp"

namespace py = pybind11;
using pyqorn::Text;

PYBIND11_MODULE(qorn_floor, m) {
    m.def(
        "distance", [](Text, Text, Text, Text) { return 0.0; }, py::arg("extracted"),
        py::arg("desired"), py::arg("transitionsFilepath") = Text{},
        py::arg("allowedChars") = Text{});
}
