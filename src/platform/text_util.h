// Walking a text buffer line by line, splitting a text into tokens and
// reading a stored 16-bit sample as signed. Pure functions on the caller's
// memory: no state, no I/O; any thread.
#pragma once

#include <string>
#include <vector>

// Returns the next line of the text [pos, end) that holds at least one
// character other than white space (isspace). Lines end at CR, LF or the end
// of the text, so CR LF, LF and CR files all read alike; blank lines are
// skipped. out (outSize characters) receives the line without its trailing
// white space (its leading white space stays); at most outSize - 1 characters
// are stored and the rest of a longer line is consumed and dropped. pos is
// left on the line's end character (the next call skips it).
// Returns true when a line was returned; false at the end of the text (also
// when only blank lines remained), with out cleared, or when out is null or
// outSize is 0 (nothing is written or consumed then).
bool ReadTextLine(const unsigned char*& pos, const unsigned char* end, char* out, unsigned int outSize);
bool ReadTextLine(unsigned char*& pos, unsigned char* end, char* out, unsigned int outSize);

// Appends the tokens of text, in order, to list (which is not cleared). Runs
// of the delimiter characters separate tokens; empty tokens never appear.
// The caller's text is not changed; a null text or delimiter set appends
// nothing. Reentrant (no strtok state). Allocation failure of the list ends
// the process, as for any standard container in the library.
void StringToken(const char* text, const char* delimiters, std::vector<std::string>& list);

// The two's-complement value of a stored 16-bit sample: v for 0..32767,
// v - 65536 for 32768..65535. Only the low 16 bits of v count, so the result
// is always in -32768..32767.
int ToInt16(int v);
