// Texts of host status codes, written to the log by host_report_status.
//
// A status is a 32-bit code; bit 31 marks an error.  Every status the host
// hands out has a text here: the families that return a status of their
// own add its text with define_status_text when they install their
// services (the common ones are built in).
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Adds (or replaces) the text of a status.
void define_status_text(std::uint32_t status, std::string text);

// The text of a status; nullptr when the host has none.
const std::string* find_status_text(std::uint32_t status);

// The log line host_report_status writes for a status: "ERROR: " or
// "WARNING: " and the text (a generic text naming the code when the host
// has none).  Empty for status 0.
std::string status_line(std::int32_t status);

// A failed status whose cause the host has just logged in its own words (a refused
// fileref, say): the next report of a status says nothing when it is this one, so
// the log holds the cause once.
void status_said(std::int32_t status);
// Whether the status is the one status_said named last, forgetting it either way.
bool take_status_said(std::int32_t status);

}  // namespace host
