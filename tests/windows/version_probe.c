/* Prints the version resource of each file named, read as Windows' file
 * properties read it (GetFileVersionInfoW, VerQueryValueW): the fixed file and
 * product versions, then each string of the US English, Unicode table. Exits
 * 1 when a file has no version resource. */
#include <stdio.h>
#include <windows.h>

static const wchar_t *const kStrings[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                                          L"InternalName",     L"LegalCopyright",  L"OriginalFilename",
                                          L"ProductName",      L"ProductVersion"};

/* With length -1 the terminator is converted too, so out is ready for fputs. Text that needs more
   than 1024 bytes makes the conversion return 0 and prints as a question mark. */
static void PrintUtf8(const wchar_t *text)
{
    char out[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, NULL, NULL);
    fputs(n > 0 ? out : "?", stdout);
}

static int Probe(const wchar_t *path)
{
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(path, &ignored);
    /* fixed and value point into this buffer, so they hold only until the next call of Probe fills
       it again. */
    static BYTE data[65536];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    size_t i;
    /* The size is checked before the read so that the resource cannot overrun data; one above
       65536 bytes is reported as missing. */
    if (size == 0 || size > sizeof data || !GetFileVersionInfoW(path, 0, size, data) ||
        !VerQueryValueW(data, L"\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        PrintUtf8(path);
        printf(": no version resource\n");
        return 0;
    }
    PrintUtf8(path);
    /* Each DWORD packs two 16-bit parts, high word first: 0x00020005 and 0x00000001 print as
       2.5.0.1. */
    printf("\n  fixed FileVersion: %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
           (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
           (unsigned long)LOWORD(fixed->dwFileVersionLS));
    printf("  fixed ProductVersion: %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwProductVersionMS),
           (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
           (unsigned long)LOWORD(fixed->dwProductVersionLS));
    printf("  fixed FileType: %s\n", fixed->dwFileType == VFT_DLL ? "DLL" : fixed->dwFileType == VFT_APP ? "APP" : "other");
    for (i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
        wchar_t query[128];
        wchar_t *value = NULL;
        swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", kStrings[i]);
        printf("  ");
        PrintUtf8(kStrings[i]);
        printf(": ");
        /* A missing string, or a table in another language only, prints (none) and does not change
           the exit code. */
        if (VerQueryValueW(data, query, (void **)&value, &length) && value != NULL)
            PrintUtf8(value);
        else
            printf("(none)");
        printf("\n");
    }
    return 1;
}

int wmain(int argc, wchar_t **argv)
{
    /* With no file named, ok starts at 0 and the exit code is 1. Below, Probe stands left of && so
       that files after a failed one are still printed. */
    int i, ok = argc > 1;
    for (i = 1; i < argc; ++i)
        ok = Probe(argv[i]) && ok;
    return ok ? 0 : 1;
}
