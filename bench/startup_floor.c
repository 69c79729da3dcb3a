/* The floor of a command's start-up: a plain C program that reads a WFDB
 * record's header (its first line: name, signals, frequency, length) and
 * prints it, as a WFDB tool's start does; bench_startup times it beside pulx. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: startup_floor RECORD\n");
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s.hea", argv[1]);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        perror(path);
        return 1;
    }
    char line[1024];
    char name[256];
    int signals = 0;
    double frequency = 0;
    long frames = 0;
    int fields = 0;
    while (fgets(line, sizeof line, file) != NULL) {
        if (line[0] == '#' || strspn(line, " \t\r\n") == strlen(line)) {
            continue;
        }
        fields = sscanf(line, "%255s %d %lf %ld", name, &signals, &frequency, &frames);
        break;
    }
    fclose(file);
    if (fields < 2) {
        fprintf(stderr, "%s: no record line\n", path);
        return 1;
    }
    printf("%s: %d signals, %g Hz, %ld frames\n", name, signals, frequency, frames);
    return 0;
}
