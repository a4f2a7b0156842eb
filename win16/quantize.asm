; The whole conversion: count the colours, build the palette, map the image.

PAL_POPULARITY equ 1
PAL_DEFAULT equ 2

; QUANTIZEDIB(dib, paletteMethod, ditherMethod, progress): the new packed
; 8-bit DIB of the 24-bit DIB at dib in DX:AX, a locked global block the
; host owns from then on, or 0:0. The input is only read. Returns 0:0, with
; nothing left allocated, for a refused input (DibCheckInput; before any
; allocation and any text) and when memory runs out. The call's record is a
; global block of its own, released with every node before the call
; returns.
QUANTIZEDIB:
    EXPORT_ENTER
    mov eax, [bp + 14]
    mov [CTX(dibOff)], eax
    mov ax, [bp + 10]
    mov [CTX(dither)], ax
    call DibCheckInput
    jc .null
    call AllocQuantWork
    jc .null
    les di, [CTX(work)]
    mov eax, [bp + 6]
    mov [es:di + QW_PROGRESS], eax
    cmp word [bp + 12], PAL_DEFAULT
    je .counted
    call HistCountImage
    jc .failed
.counted:
    mov dx, cs
    mov ax, BuildingPaletteText
    call SendText
    mov ax, [bp + 12]
    cmp ax, PAL_POPULARITY
    je .popularity
    cmp ax, PAL_DEFAULT
    je .default
    call BuildMedianCutPalette
    jmp .map
.popularity:
    call BuildPopularityPalette
    jmp .map
.default:
    call LoadDefaultPalette
.map:
    call DitherImage
    call FreeQuantWork
    EXPORT_LEAVE 12
.failed:
    call FreeQuantWork
.null:
    xor ax, ax
    xor dx, dx
    EXPORT_LEAVE 12

BuildingPaletteText: db "Building new palette...", 0
