; Packed DIB layout rules: where the colour table and the pixel rows start,
; the row strides, and the check that decides whether a 24-bit input can be
; converted at all. Header fields are read at the BITMAPINFOHEADER offsets;
; the header must lie within one 64 KB tile of the block, as it does in any
; block from GlobalLock.

DIB_SIZE equ 0
DIB_WIDTH equ 4
DIB_HEIGHT equ 8
DIB_CORE_BIT_COUNT equ 10
DIB_PLANES equ 12
DIB_BIT_COUNT equ 14
DIB_SIZE_IMAGE equ 20
DIB_CLR_USED equ 32
DIB_CLR_IMPORTANT equ 36
OUTPUT_PIXEL_OFFSET equ 40 + 1024

; The widest picture whose 24-bit stride (width * 24 + 31 bits) fits 31 bits.
WIDTH_MAX equ (0x7FFFFFFF - 31) / 24

; DibColorCount of the DIB at ES:SI in AX: biClrUsed (cut to 16 bits) after
; a 40-byte header when it is not 0, else 2, 16 or 256 for a bit count of 1,
; 4 or 8 (biBitCount after a 40-byte header, bcBitCount after any other)
; and 0 for every other bit count.
DibColorCount:
    push bx
    cmp dword [es:si + DIB_SIZE], 40
    jne .core
    mov ax, [es:si + DIB_CLR_USED]
    cmp dword [es:si + DIB_CLR_USED], 0
    jne .done
    mov bx, [es:si + DIB_BIT_COUNT]
    jmp .bits
.core:
    mov bx, [es:si + DIB_CORE_BIT_COUNT]
.bits:
    xor ax, ax
    cmp bx, 1
    jne .not1
    mov ax, 2
.not1:
    cmp bx, 4
    jne .not4
    mov ax, 16
.not4:
    cmp bx, 8
    jne .done
    mov ax, 256
.done:
    pop bx
    ret

; DibColorTableBytes in AX: the entries times 4 after a 40-byte header,
; times 3 after any other, cut to 16 bits.
DibColorTableBytes:
    push dx
    call DibColorCount
    mov dx, ax
    add ax, ax
    cmp dword [es:si + DIB_SIZE], 40
    jne .three
    add ax, ax
    pop dx
    ret
.three:
    add ax, dx
    pop dx
    ret

; DibPixelData in EAX: row 0's offset from the DIB's start, the header (the
; low 16 bits of biSize) and then the colour table.
DibPixelData:
    push edx
    call DibColorTableBytes
    movzx edx, ax
    movzx eax, word [es:si + DIB_SIZE]
    add eax, edx
    pop edx
    ret

; DibCheckInput: checks the DIB whose far pointer the Ctx holds (dibOff,
; dibSel) and works out its geometry into the Ctx. Carry set, nothing
; touched but the Ctx, when the pointer is null, biSize is below 40, the
; bit count is not 24, the width is negative, the 24-bit stride does not
; fit 32 bits, the output's pixel rows (|height| * 8-bit stride) do not fit
; the 32-bit biSizeImage field, or the whole output block does not fit 32
; bits. A negative height is a top-down picture: its |height| rows are
; converted in memory order.
DibCheckInput:
    pushad
    push es
    mov ax, [CTX(dibSel)]
    or ax, ax
    jz .refuse
    mov es, ax
    mov si, [CTX(dibOff)]
    cmp dword [es:si + DIB_SIZE], 40
    jb .refuse
    cmp word [es:si + DIB_BIT_COUNT], 24
    jne .refuse
    mov eax, [es:si + DIB_WIDTH]
    or eax, eax
    js .refuse
    cmp eax, WIDTH_MAX
    ja .refuse
    mov [CTX(width)], eax
    mov ebx, eax
    imul eax, eax, 24
    add eax, 31
    shr eax, 5
    shl eax, 2
    mov [CTX(inStride)], eax
    lea eax, [ebx * 8 + 31]
    shr eax, 5
    shl eax, 2
    mov [CTX(outStride)], eax
    mov ecx, eax
    mov eax, [es:si + DIB_HEIGHT]
    mov [CTX(height)], eax
    or eax, eax
    jns .rows
    neg eax
.rows:
    mov [CTX(rows)], eax
    mul ecx
    or edx, edx
    jnz .refuse
    mov [CTX(outImage)], eax
    add eax, OUTPUT_PIXEL_OFFSET
    jc .refuse
    call DibPixelData
    movzx edx, si
    add eax, edx
    mov [CTX(pixels)], eax
    pop es
    popad
    clc
    ret
.refuse:
    pop es
    popad
    stc
    ret
