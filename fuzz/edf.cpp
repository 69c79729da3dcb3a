// Fuzz target: the EDF header parser, the conversion plan, the start time and
// date, the WFDB header writer, the data-record reordering, and the EDF+
// annotation parser with the annotation file it writes, read back. The input
// is an EDF file; the data after its header is taken as data records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wfdb/annotation.h"
#include "wfdb/edf2mit.h"
#include "wfdb/header.h"

namespace {

// A base time is hh:mm:ss or nothing, a base date dd/mm/yyyy or nothing, and
// there is no date without a time.
void CheckStart(const EDF_HEADER* header)
{
    char time[9];
    char date[11];
    EDFBaseTime(header, time, date);
    const size_t t = strnlen(time, sizeof time);
    const size_t d = strnlen(date, sizeof date);
    if ((t != 0 && t != 8) || (d != 0 && d != 10) || (t == 0 && d != 0) || (t == 8 && (time[2] != ':' || time[5] != ':')) ||
        (d == 10 && (date[2] != '/' || date[5] != '/'))) {
        abort();
    }
}

// The annotations of the data records' annotation signals, written as an
// annotation file and read back: one annotation for each, in time order.
void CheckAnnotations(const EDF_PLAN& plan, const uint8_t* records, size_t available)
{
    std::vector<EDF_ANNOTATION> annotations;
    for (size_t at = 0; at < available; at += plan.RecordBytes) {
        const size_t held = available - at < plan.RecordBytes ? available - at : plan.RecordBytes;
        for (long i = 0; i < plan.Annotations; ++i) {
            const EDF_ANNOTATION_SIGNAL& where = plan.Annotation[i];
            if (where.RecordOffset < held) {
                const size_t bytes = held - where.RecordOffset < where.Bytes ? held - where.RecordOffset : where.Bytes;
                EDFParseAnnotations(records + at + where.RecordOffset, bytes, annotations);
            }
        }
    }
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    if (file == nullptr) {
        return;
    }
    const bool written = EDFWriteAnnotations(file, annotations, plan.AnnotationRate);
    fclose(file);
    WFDB_HEADER* header = WFDBAllocHeader(0);
    if (written && header != nullptr) {
        header->SamplingFrequency = 1000;
        if (!WFDBAttachAnnotationData(header, reinterpret_cast<unsigned char*>(text), size)) {
            abort();
        }
        WFDB_ANNOTATION annotation;
        size_t count = 0;
        uint32_t last = 0;
        while (WFDBNextAnnotation(header, &annotation)) {
            if (annotation.Type != 22 || annotation.Ticks < last || annotation.AuxLength > 255) {
                abort();
            }
            last = annotation.Ticks;
            ++count;
        }
        if (count > annotations.size() || WFDBReadAnnotation(header, &annotation) != WFDB_ANNOTATION_END) {
            abort();
        }
    }
    WFDBFreeHeader(header);
    free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EDF_HEADER* header = EDFParseHeader(data, size);
    if (header == nullptr) {
        return 0;
    }
    const size_t headerSize = EDF_FIXED_HEADER_SIZE + static_cast<size_t>(EDFSignalCount(header)) * EDF_SIGNAL_HEADER_SIZE;
    CalcSamplingFrequency(header);
    CheckStart(header);
    EDF_PLAN plan;
    if (EDFMakePlan(header, &plan)) {
        static FILE* sink = fopen("/dev/null", "w");
        std::vector<WFDB_SIGNAL_CHECK> checks(static_cast<size_t>(plan.Signals), WFDB_SIGNAL_CHECK{});
        EDFWriteHeader(sink, plan, "fuzz", plan.FramesPerRecord, checks.data());
        const uint8_t* records = data + headerSize;
        const size_t available = size - headerSize;
        if (plan.RecordBytes <= available) {
            std::vector<unsigned char> frames(plan.FrameBytes);
            std::vector<int64_t> sums(static_cast<size_t>(plan.Signals), 0);
            for (size_t at = 0; at + plan.RecordBytes <= available; at += plan.RecordBytes) {
                EDFFrameDataRecord(plan, records + at, frames.data(), checks.data());
                // Reordering keeps the written signals' bytes: the same sum
                // either way; each signal's checksum is the sum of its
                // samples in the data record.
                unsigned long a = 0;
                unsigned long b = 0;
                for (long i = 0; i < plan.Signals; ++i) {
                    const EDF_SIGNAL_PLAN& signal = plan.Signal[i];
                    const uint8_t* p = records + at + signal.RecordOffset;
                    for (int32_t k = 0; k < signal.SamplesPerRecord; ++k) {
                        a += p[2 * k] + p[2 * k + 1];
                        sums[static_cast<size_t>(i)] += static_cast<int16_t>(p[2 * k] | (p[2 * k + 1] << 8));
                    }
                }
                for (size_t i = 0; i < plan.FrameBytes; ++i) {
                    b += frames[i];
                }
                if (a != b) {
                    abort();
                }
            }
            for (size_t i = 0; i < sums.size(); ++i) {
                if (checks[i].Sum != static_cast<uint16_t>(sums[i] & 0xFFFF)) {
                    abort();
                }
            }
            EDFWriteHeader(sink, plan, "fuzz", plan.FramesPerRecord, checks.data());
        }
        if (plan.RecordBytes > 0) {
            CheckAnnotations(plan, records, available);
        }
        EDFFreePlan(&plan);
    }
    free(header);
    return 0;
}
