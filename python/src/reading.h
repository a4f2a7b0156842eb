// reading.h - the reading stage's part of the module (reading.cpp).
#ifndef MORVELTA_PYTHON_READING_H
#define MORVELTA_PYTHON_READING_H

#include <pybind11/pybind11.h>

// Adds read_image to the module.
void AddReading(pybind11::module_ &m);

#endif
