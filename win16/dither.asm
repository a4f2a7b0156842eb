; The output image and the mapping loop: every pixel of the input mapped
; to a palette index, rows in memory order and the pixels of a row in
; memory order. The order is part of the result, since the first colour
; looked up in a cell decides the index of the whole cell.

; _DITHER(dib, ditherMethod, work): the 8-bit output DIB of dib with the
; record's palette, every pixel mapped, "Building new Image, N%" texts
; through the record's callback. Returns the locked block in DX:AX, or 0:0
; for the inputs QUANTIZEDIB refuses (before anything is allocated or
; reported) and when memory runs out (the output is then released; the
; nodes made so far stay in the table, in blocks of their own).
_DITHER:
    EXPORT_ENTER
    mov eax, [bp + 12]
    mov [CTX(dibOff)], eax
    mov ax, [bp + 10]
    mov [CTX(dither)], ax
    USE_WORK bp + 6
    call DibCheckInput
    jc .refused
    call DitherImage
    EXPORT_LEAVE 10
.refused:
    xor ax, ax
    xor dx, dx
    EXPORT_LEAVE 10

; The mapping of an input DibCheckInput accepted, with the dither method in
; the Ctx. DX:AX = the output block, 0:0 when it or a node cannot be had.
DitherImage:
    push es
    push gs
    pushad
    ; CreateOutputDib: header and colour table in a zero-filled block.
    mov ax, GMEM_DDESHARE | GMEM_ZEROINIT | GMEM_MOVEABLE
    mov ebx, [CTX(outImage)]
    add ebx, OUTPUT_PIXEL_OFFSET
    call AllocGlobal
    or dx, dx
    jz .none
    mov [CTX(outOff)], ax
    mov [CTX(outSel)], dx
    mov es, dx
    mov di, ax
    mov dword [es:di + DIB_SIZE], 40
    mov eax, [CTX(width)]
    mov [es:di + DIB_WIDTH], eax
    mov eax, [CTX(height)]
    mov [es:di + DIB_HEIGHT], eax
    mov word [es:di + DIB_PLANES], 1
    mov word [es:di + DIB_BIT_COUNT], 8
    mov eax, [CTX(outImage)]
    mov [es:di + DIB_SIZE_IMAGE], eax
    mov dword [es:di + DIB_CLR_USED], 256
    mov dword [es:di + DIB_CLR_IMPORTANT], 256
    lfs si, [CTX(work)]
    xor bx, bx
.colour:
    mov al, [fs:si + QW_BLUE + bx]
    mov [es:di + 40], al
    mov al, [fs:si + QW_GREEN + bx]
    mov [es:di + 41], al
    mov al, [fs:si + QW_RED + bx]
    mov [es:di + 42], al
    add di, 4
    add bx, 2
    cmp bx, 512
    jb .colour

    mov dword [CTX(y)], 0
.row:
    call RowsToWalk
    mov eax, [CTX(y)]
    cmp eax, ecx
    jae .mapped
    call HasProgress
    jz .rowStart
    mov ecx, [CTX(rows)]
    call RowPercent
    mov si, BuildingText
    call SendFormatted
.rowStart:
    mov eax, [CTX(y)]
    imul eax, [CTX(outStride)]
    add eax, OUTPUT_PIXEL_OFFSET
    movzx edx, word [CTX(outOff)]
    add eax, edx
    mov dx, [CTX(outSel)]
    call HugeAddress
    mov ax, es
    mov gs, ax                  ; GS:DI: the output row
    push di
    mov eax, [CTX(y)]
    imul eax, [CTX(inStride)]
    add eax, [CTX(pixels)]
    mov dx, [CTX(dibSel)]
    call HugeAddress
    mov si, di                  ; ES:SI: the input row
    pop di
    mov dword [CTX(col)], 0
.pixel:
    mov eax, [CTX(col)]
    cmp eax, [CTX(width)]
    jae .nextRow
    xor ax, ax
    mov al, [es:si]
    mov [CTX(colour) + 4], ax   ; blue
    HUGE_NEXT es, si
    mov al, [es:si]
    mov [CTX(colour) + 2], ax   ; green
    HUGE_NEXT es, si
    mov al, [es:si]
    mov [CTX(colour)], ax       ; red
    HUGE_NEXT es, si
    ; The dithers see the first pixel of a row as x = width - 1.
    mov ebx, [CTX(width)]
    dec ebx
    sub ebx, [CTX(col)]
    mov cx, [CTX(y)]
    cmp word [CTX(dither)], DITHER_JITTER
    je .jitter
    cmp word [CTX(dither)], DITHER_ORDERED
    jne .look
    ; The ordered dither: twice DitherMatrix[(x mod 4) * 4 + y mod 4],
    ; added to each component, clamped to 0 .. 255.
    and bx, 3
    shl bx, 2
    and cx, 3
    add bx, cx
    add bx, bx
    mov dx, [cs:DitherMatrix + bx]
    add dx, dx
    mov ax, [CTX(colour)]
    call AddClamped
    mov [CTX(colour)], ax
    mov ax, [CTX(colour) + 2]
    call AddClamped
    mov [CTX(colour) + 2], ax
    mov ax, [CTX(colour) + 4]
    call AddClamped
    mov [CTX(colour) + 4], ax
    jmp .look
.jitter:
    xor dx, dx
    mov ax, [CTX(colour)]
    call JitterComponent
    mov [CTX(colour)], ax
    inc dx
    mov ax, [CTX(colour) + 2]
    call JitterComponent
    mov [CTX(colour) + 2], ax
    inc dx
    mov ax, [CTX(colour) + 4]
    call JitterComponent
    mov [CTX(colour) + 4], ax
.look:
    call NearestIndex
    jc .noMemory
    mov [gs:di], al
    HUGE_NEXT gs, di
    inc dword [CTX(col)]
    jmp .pixel
.nextRow:
    inc dword [CTX(y)]
    jmp .row
.mapped:
    call HasProgress
    jz .done
    mov si, BuildingDoneText
    call SendFormatted
.done:
    popad
    mov ax, [CTX(outOff)]
    mov dx, [CTX(outSel)]
    pop gs
    pop es
    ret
.noMemory:
    mov ax, [CTX(outSel)]
    call FreeGlobal
.none:
    popad
    xor ax, ax
    xor dx, dx
    pop gs
    pop es
    ret

; AX = AX + DX, clamped to 0 .. 255.
AddClamped:
    add ax, dx
    jns .notBelow
    xor ax, ax
.notBelow:
    cmp ax, 255
    jle .notAbove
    mov ax, 255
.notAbove:
    ret

DITHER_ORDERED equ 1
DITHER_JITTER equ 2

BuildingText: db "Building new Image, %d%%", 0
BuildingDoneText: db "Building new Image, 100%%", 0
