// File-backed WFDB records: the samples of a loaded WFDB record (every format
// the toolkit reads, single or multi-segment) stay in its signal files and
// are decoded on demand, so a record of any length loads at once and plays
// and previews in a few megabytes.
//
// The record's frames are read in chunks of kFileChunkFrames frames into a
// window of kFileChunkSlots slots, each raw value converted to millivolts as
// it is read. A reader thread of the record's own fills the window: ahead of
// the play position that frame preparation publishes (and on from the loop's
// start position when the play would wrap there), ahead of where a reader
// away from the play reads (a preview: each reader tells where it reads when
// it moves to another chunk, and wakes the thread when less than half the
// chunks kept ahead of it are in), and any chunk a reader asks for. A chunk
// behind the play position stays while the output-signal thread may still
// report from it. Readers find a frame's chunk in constant time (each
// thread remembers the slot it read last) and take its values without a
// lock or an allocation: each slot carries the number of the chunk it holds
// and a sequence number that is odd while the slot is written and grows with
// every chunk read into it; a reader that sees it odd or changed after it
// read takes the frame as not in the window. One thread at a time reads the
// files (a flag it takes): the reader thread, or a reader that misses a chunk
// (a seek, a loop restart the reader thread has not seen coming, a preview
// anywhere) while the reader thread is idle, which then reads the chunk
// itself, without a thread hop. A reader that misses while another thread
// reads waits on a condition until the chunk comes in or the files are free;
// nothing spins.
//
// Values are exactly those of the buffered load (loaders/mit.h): raw value v
// of a signal gives (v - ADCBaseLine) / ADCGain, divided by 1000 for
// microvolt units, a gap (NaN) for a sample the record does not have, 0 mV
// for every sample past the signal data, less (but a gap) the signal's
// first-minute mean (over its samples that are not gaps) when that is 5 mV
// or more (either sign).
//
// Lifetime: opened by the MIT loader under g_CriticalSection after stopping
// output, closed by FreeECGDataBuffer (engine/buffers.h), which every load and
// generator calls first. No run is going on at either moment.
#pragma once

#include <cstdint>

struct WFDB_HEADER;

// Frames per chunk, and chunks the window holds.
constexpr int kFileChunkFrames = 2048;
constexpr int kFileChunkSlots = 32;

// How long a reader waits for a chunk it asked for before it takes zeros.
constexpr unsigned int kFileChunkWaitMs = 2000;

// Switches the MIT loader between file-backed records (true, the default)
// and whole-record buffers (false). Tests and benchmarks compare the two.
extern bool g_bFileBackedRecords;

// Makes the record that reader (an open, readable WFDB header the caller
// gives away: it is released on failure too) describes the current file
// record: signals signals (those beyond the reader's read 0 mV), samples
// samples per signal at samplesPerFrame samples per frame (a signal with
// fewer per frame holds each of its samples until its next one), and for
// each signal whose mean over its first meanSamples samples is 5 mV or more,
// that mean removed. Starts the record's reader thread, whose first work is
// those means (a few milliseconds for a minute of twelve signals at
// 1000 Hz: the first values wait for them, the load does not). Sets
// g_nECGDataSamples to samples. false, with the reason traced, when memory
// for the window or the thread cannot be had; the previous file record is
// closed in every case. Caller holds g_CriticalSection, output is stopped,
// and the buffers are released (FreeECGDataBuffer).
bool OpenFileRecord(WFDB_HEADER* reader, int signals, uint64_t samples, int samplesPerFrame, uint64_t meanSamples);

// Makes a file record whose samples are not read yet current: signals
// signals of samples samples, every one 0 mV, without a reader or a window.
// false, with the reason traced, when memory is short. Caller as for
// OpenFileRecord.
bool OpenSilentFileRecord(int signals, uint64_t samples);

// Ends the reader thread and releases the current file record; nothing when
// there is none.
void CloseFileRecord();

// True when a file record is current.
bool HasFileRecord();

// A number that tells the current file record from every other the process
// opened; 0 when there is none. Written with g_pFileRecord's changes (by
// the loads, which hold g_CriticalSection).
extern uint64_t g_nFileRecordId;

// True when signal index is one of the current file record's signals.
bool IsFileRecordSignal(int32_t index);

// The values (mV, NaN for a gap) of sample n of the signals index[0..7] (an
// index that names no signal reads 0) of the current file record, into v; all zeros
// when there is none. Reads the chunk itself, or waits for it (at most
// kFileChunkWaitMs), only when it is not in the window.
// Any thread; no lock, no allocation while the chunk is at hand.
void FileRecordValues(uint64_t n, const int32_t index[8], double v[8]);

// As FileRecordValues for samples n, n + 1, ... into v[0], v[1], ...: sample
// n as FileRecordValues gives it, and after it, taken from the same chunk
// with one look at its slot, as many more as the chunk holds, at most count
// in all. Returns how many came (1 when the others could not be taken at
// once: the caller asks again from n + 1), 0 when there is no file record or
// n is past its samples (v untouched).
int FileRecordRun(uint64_t n, const int32_t index[8], int count, double (*v)[8]);

// Samples of file records played as 0 mV since the process started because
// their files no longer held them (cut after the load) or did not give them
// within kFileChunkWaitMs: a run that played any did not play its record.
// Callers compare the count before and after a run. Any thread.
uint64_t FileRecordLostSamples();

// Tells the reader thread that the play thread plays sample n, from a run
// that restarts a loop at sample start: the window is kept filled ahead of
// it. Play thread (frame preparation); two atomic stores.
void PublishFilePlayPosition(uint64_t n, uint64_t start);
