/*
 * windows-host: a Windows host that loads MORVELTA.DLL at run time, as a
 * program does that ships the DLL beside it or lets the user pick one.
 *
 *     windows-host MORVELTA.DLL IN.bmp OUT.bmp [PALETTE [DITHER]]
 *
 * It finds QUANTIZEDIB by name and by ordinal 1 (and checks that both give
 * the same function, and so for the other six exports and their ordinals 2
 * to 7), reduces the uncompressed 24-bit BMP file IN.bmp and
 * writes the 8-bit result to OUT.bmp (whole, under a temporary name that is
 * then moved into place). The result is a global memory block of the system:
 * the host checks it as one, and releases it with KERNEL32's GlobalUnlock
 * and GlobalFree, through GlobalHandle. PALETTE and DITHER are the method
 * codes, as for reduce-bmp.
 */
#include <windows.h>

#include <morvelta.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void *(MORVELTA_CALL *QuantizeDibProc)(const void *dib, int16_t paletteMethod,
                                               int16_t ditherMethod, ProgressProc progress);

static int fail(const char *name, const char *why)
{
    fprintf(stderr, "windows-host: %s: %s (error %lu)\n", name, why, (unsigned long)GetLastError());
    return 1;
}

/* The progress texts, counted; the last one is kept. The callback uses the
 * library's calling convention (__stdcall on 32-bit x86). */
static unsigned long texts;
static char lastText[80];

static void MORVELTA_CALL progress(const char *text)
{
    ++texts;
    lstrcpynA(lastText, text, (int)sizeof lastText);
}

/* The whole file, in a block from the process heap; NULL on failure. */
static unsigned char *read_file(const char *name, DWORD *size)
{
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    LARGE_INTEGER length;
    unsigned char *bytes = NULL;
    DWORD got = 0;
    if (GetFileSizeEx(file, &length) && length.QuadPart < 0x40000000) {
        *size = (DWORD)length.QuadPart;
        bytes = HeapAlloc(GetProcessHeap(), 0, *size ? *size : 1);
        if (bytes && (!ReadFile(file, bytes, *size, &got, NULL) || got != *size)) {
            HeapFree(GetProcessHeap(), 0, bytes);
            bytes = NULL;
        }
    }
    CloseHandle(file);
    return bytes;
}

/* Writes the two parts to a temporary file beside name and moves it into
 * place; FALSE, with nothing left behind, on failure. */
static BOOL write_file(const char *name, const void *head, DWORD headSize, const void *body,
                       DWORD bodySize)
{
    char temporary[MAX_PATH];
    if (lstrlenA(name) > MAX_PATH - 8)
        return FALSE;
    wsprintfA(temporary, "%s.tmp~", name);
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD put1 = 0, put2 = 0;
    BOOL ok = WriteFile(file, head, headSize, &put1, NULL) && put1 == headSize &&
              WriteFile(file, body, bodySize, &put2, NULL) && put2 == bodySize;
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(temporary, name, MOVEFILE_REPLACE_EXISTING);
    if (!ok)
        DeleteFileA(temporary);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: windows-host MORVELTA.DLL IN.bmp OUT.bmp [PALETTE [DITHER]]\n");
        return 2;
    }
    const char *dll = argv[1], *in = argv[2], *out = argv[3];
    int16_t paletteMethod = argc > 4 ? (int16_t)atoi(argv[4]) : PAL_MEDIANCUT;
    int16_t ditherMethod = argc > 5 ? (int16_t)atoi(argv[5]) : DITHER_NONE;

    HMODULE module = LoadLibraryA(dll);
    if (!module)
        return fail(dll, "cannot load");
    /* Each export is found by its name and by its ordinal, at one address. */
    static const char *const names[7] = {"QUANTIZEDIB", "WEP", "_DITHER", "_JITTER",
                                         "___EXPORTEDSTUB", "_M_BOX", "_LOADDEFAULTPAL"};
    for (int i = 0; i < 7; ++i) {
        FARPROC byName = GetProcAddress(module, names[i]);
        if (!byName || byName != GetProcAddress(module, MAKEINTRESOURCEA(i + 1))) {
            FreeLibrary(module);
            fprintf(stderr, "windows-host: %s: %s is not export %d\n", dll, names[i], i + 1);
            return 1;
        }
    }
    /* A FARPROC converts to the real type through a generic function pointer. */
    QuantizeDibProc byOrdinal =
        (QuantizeDibProc)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(1));

    /* The packed DIB follows the file header. The library trusts its header,
     * so the host checks that everything the header implies is there. */
    DWORD size = 0;
    unsigned char *file = read_file(in, &size);
    if (!file) {
        FreeLibrary(module);
        return fail(in, "cannot read");
    }
    BITMAPFILEHEADER fileHeader;
    BITMAPINFOHEADER info;
    int usable = size >= sizeof fileHeader + sizeof info;
    if (usable) {
        memcpy(&fileHeader, file, sizeof fileHeader);
        memcpy(&info, file + sizeof fileHeader, sizeof info);
        LONGLONG rows = info.biHeight < 0 ? -(LONGLONG)info.biHeight : info.biHeight;
        LONGLONG stride = ((LONGLONG)info.biWidth * 24 + 31) / 32 * 4;
        usable = fileHeader.bfType == 0x4d42 && info.biSize == sizeof info &&
                 info.biBitCount == 24 && info.biCompression == BI_RGB && info.biWidth >= 0 &&
                 info.biWidth <= 100000 && rows <= 100000 && info.biClrUsed <= 256 &&
                 sizeof fileHeader + sizeof info + info.biClrUsed * 4 + rows * stride <= size;
    }
    if (!usable) {
        HeapFree(GetProcessHeap(), 0, file);
        FreeLibrary(module);
        SetLastError(0);
        return fail(in, "not a whole uncompressed 24-bit BMP file with a 40-byte header");
    }

    unsigned char *result = byOrdinal(file + sizeof fileHeader, paletteMethod, ditherMethod, progress);
    HeapFree(GetProcessHeap(), 0, file);
    if (!result) {
        FreeLibrary(module);
        return fail(in, "the conversion failed");
    }

    /* A locked block of the system's global memory, as large as the DIB. */
    BITMAPINFOHEADER outInfo;
    memcpy(&outInfo, result, sizeof outInfo);
    DWORD dibSize = sizeof outInfo + 256 * sizeof(RGBQUAD) + outInfo.biSizeImage;
    HGLOBAL handle = GlobalHandle(result);
    int status = 0;
    if (!handle || (GlobalFlags(handle) & GMEM_LOCKCOUNT) == 0 || GlobalSize(handle) < dibSize) {
        status = fail(out, "the result is not a locked global block of its size");
    } else {
        BITMAPFILEHEADER outHeader = {0};
        outHeader.bfType = 0x4d42;
        outHeader.bfSize = sizeof outHeader + dibSize;
        outHeader.bfOffBits = sizeof outHeader + sizeof outInfo + 256 * sizeof(RGBQUAD);
        if (!write_file(out, &outHeader, sizeof outHeader, result, dibSize))
            status = fail(out, "cannot write");
        else
            printf("%s: %ld x %ld, %lu progress texts, the last \"%s\"\n", out, (long)outInfo.biWidth,
                   (long)outInfo.biHeight, texts, lastText);
    }
    GlobalUnlock(GlobalHandle(result));
    if (GlobalFree(GlobalHandle(result)) != NULL)
        status = fail(out, "GlobalFree did not release the result");
    FreeLibrary(module);
    return status;
}
