; The median cut (_M_BOX). Entries 0..7 are the cube corners; entries
; 8..255 are the centres of 248 boxes of histogram cells, made by starting
; from the whole cube (without the corner cells) and splitting, 247 times,
; the box of the largest count across its longest side at the
; count-weighted mean.

; _M_BOX(work): the median-cut palette of the record's histogram into its
; red, green, blue and boxes, with "splitting box N" texts for N = 9 .. 255.
; Sets the counts of the eight corner cells to 0, making their nodes where
; missing; the nodes it makes come from blocks of their own (see NewNode).
_M_BOX:
    EXPORT_ENTER
    USE_WORK bp + 6
    call BuildMedianCutPalette
    EXPORT_LEAVE 4

; ES:DI = box BX of the call's record.
BoxAddress:
    push ax
    les di, [CTX(work)]
    imul ax, bx, CB_SIZE
    add di, ax
    add di, QW_BOXES
    pop ax
    ret

BuildMedianCutPalette:
    pushad
    push es
    ; The corner colours are entries 0..7 already; their pixels take no
    ; part in the boxes. A corner node that cannot be had is a corner
    ; without pixels, which counts for no box either.
    xor si, si
.corner:
    call CornerCell
    xor ecx, ecx
    call HistSet
    ; Box si is the single point of the corner, with count 1.
    push bx
    mov bx, si
    call BoxAddress
    pop bx
    mov ax, bx
    call CornerCoordinates
    mov [es:di + CB_RMIN], ax
    mov [es:di + CB_RMAX], ax
    mov [es:di + CB_GMIN], cx
    mov [es:di + CB_GMAX], cx
    mov [es:di + CB_BMIN], dx
    mov [es:di + CB_BMAX], dx
    mov dword [es:di + CB_COUNT], 1
    inc si
    cmp si, 8
    jb .corner

    ; Box 8 is the whole cube, shrunk to the image's cells.
    mov bx, 8
    call BoxAddress
    xor ax, ax
    mov [es:di + CB_RMIN], ax
    mov [es:di + CB_GMIN], ax
    mov [es:di + CB_BMIN], ax
    mov ax, 31
    mov [es:di + CB_RMAX], ax
    mov [es:di + CB_GMAX], ax
    mov [es:di + CB_BMAX], ax
    call ShrinkBox

    mov si, 9                   ; the box made by this split
.split:
    call HasProgress
    jz .choose
    push si
    mov ax, si
    mov si, SplittingText
    call SendFormatted
    pop si
.choose:
    ; The first box of the largest count among boxes 8 .. n - 1.
    mov bx, 8
    call BoxAddress
    mov ecx, [es:di + CB_COUNT]
    mov dx, 8                   ; the box chosen so far
    mov bx, 9
.candidate:
    cmp bx, si
    jae .chosen
    call BoxAddress
    cmp [es:di + CB_COUNT], ecx
    jbe .notLarger
    mov ecx, [es:di + CB_COUNT]
    mov dx, bx
.notLarger:
    inc bx
    jmp .candidate
.chosen:
    mov bx, dx
    call SplitBox
    inc si
    cmp si, 256
    jb .split

    ; Each entry is its box's centre, on the 8-bit scale.
    xor bx, bx
.centre:
    call BoxAddress
    mov ax, [es:di + CB_RMIN]
    add ax, [es:di + CB_RMAX]
    mov cx, [es:di + CB_GMIN]
    add cx, [es:di + CB_GMAX]
    mov dx, [es:di + CB_BMIN]
    add dx, [es:di + CB_BMAX]
    les di, [CTX(work)]
    mov si, bx
    add si, si
    add di, si
    call HalfToward0
    mov [es:di + QW_RED], ax
    mov ax, cx
    call HalfToward0
    mov [es:di + QW_GREEN], ax
    mov ax, dx
    call HalfToward0
    mov [es:di + QW_BLUE], ax
    inc bx
    cmp bx, 256
    jb .centre
    call ScalePaletteTo8Bits
    pop es
    popad
    ret

; AX = AX / 2, the quotient truncated toward zero.
HalfToward0:
    push dx
    cwd
    sub ax, dx
    sar ax, 1
    pop dx
    ret

; BX = the cell of corner SI (0 .. 7).
CornerCell:
    push si
    add si, si
    mov bx, [cs:CornerCells + si]
    pop si
    ret

; AX (red), CX (green), DX (blue) = the 5-bit coordinates of cell AX.
CornerCoordinates:
    mov dx, ax
    and dx, 31
    mov cx, ax
    shr cx, 5
    and cx, 31
    shr ax, 10
    ret

; The eight corners as cells, in palette order: black, red, green, blue,
; yellow, cyan, magenta, white.
CornerCells:
    dw 0, 31 << 10, 31 << 5, 31, (31 << 10) | (31 << 5), (31 << 5) | 31, (31 << 10) | 31, 32767

; Splits box BX (c) at its mean on the axis of its largest range into box c
; (the lower part) and box SI (n, the upper part), then shrinks both. Ties
; of ranges go to red before green before blue.
SplitBox:
    pushad
    push es
    call BoxAddress
    mov ax, [es:di + CB_RMAX]
    sub ax, [es:di + CB_RMIN]
    mov cx, [es:di + CB_GMAX]
    sub cx, [es:di + CB_GMIN]
    mov dx, [es:di + CB_BMAX]
    sub dx, [es:di + CB_BMIN]
    ; The axis as the offset of its min field and of its mean.
    cmp ax, cx
    jl .notRed
    cmp ax, dx
    jl .notRed
    mov word [CTX(axis)], CB_RMIN
    jmp .axis
.notRed:
    cmp cx, dx
    jl .blue
    mov word [CTX(axis)], CB_GMIN
    jmp .axis
.blue:
    mov word [CTX(axis)], CB_BMIN
.axis:
    ; Box n becomes a copy of box c.
    push bx
    mov bx, si
    call BoxAddress
    pop bx
    mov dx, di                  ; box n
    call BoxAddress             ; box c in DI
    xor cx, cx
.copy:
    push bx
    mov bx, cx
    mov eax, [es:di + bx]
    xchg di, dx
    mov [es:di + bx], eax
    xchg di, dx
    pop bx
    add cx, 4
    cmp cx, CB_SIZE
    jb .copy
    ; s = the mean, or the mean - 1 when the mean is the max.
    mov cx, [CTX(axis)]         ; min field; max field is min + 2
    push bx
    mov bx, cx
    add bx, CB_RMEAN            ; the axis's mean: rmean + min field
    mov eax, [es:di + bx]
    mov bx, cx
    mov cx, [es:di + bx + 2]    ; hi
    cmp ax, cx
    jne .split
    dec ax
.split:
    mov [es:di + bx + 2], ax    ; box c keeps the lower part
    inc ax
    xchg di, dx
    mov [es:di + bx], ax        ; box n takes the upper part
    pop bx
    push bx
    mov bx, si
    call ShrinkBox
    pop bx
    call ShrinkBox
    pop es
    popad
    ret

; Recomputes bounds, means and count of box BX from the cells with a
; non-zero count inside its current bounds. A box with no such cell is left
; empty: every min 31, every max 0, means and count 0. A box of exactly one
; cell gets count 1, so that it is split only when no box holds two cells
; or more. The weighted sums are 64-bit, so no box of any size overflows.
ShrinkBox:
    pushad
    push es
    mov [CTX(box)], bx
    call BoxAddress
    mov eax, [es:di + CB_RMIN]
    mov [CTX(bounds) + CB_RMIN], eax
    mov eax, [es:di + CB_GMIN]
    mov [CTX(bounds) + CB_GMIN], eax
    mov eax, [es:di + CB_BMIN]
    mov [CTX(bounds) + CB_BMIN], eax
    mov ax, 31
    mov [CTX(lo)], ax
    mov [CTX(lo) + 2], ax
    mov [CTX(lo) + 4], ax
    xor eax, eax
    mov [CTX(hi)], ax
    mov [CTX(hi) + 2], ax
    mov [CTX(hi) + 4], ax
    mov [CTX(sums)], eax
    mov [CTX(sums) + 4], eax
    mov [CTX(sums) + 8], eax
    mov [CTX(sums) + 12], eax
    mov [CTX(sums) + 16], eax
    mov [CTX(sums) + 20], eax
    mov [CTX(total)], eax
    mov si, [CTX(bounds) + CB_RMIN]
.red:
    cmp si, [CTX(bounds) + CB_RMAX]
    jg .scanned
    mov cx, [CTX(bounds) + CB_GMIN]
.green:
    cmp cx, [CTX(bounds) + CB_GMAX]
    jg .nextRed
    mov dx, [CTX(bounds) + CB_BMIN]
.blue:
    cmp dx, [CTX(bounds) + CB_BMAX]
    jg .nextGreen
    mov ax, si
    CELL_OF
    call HistCount
    or eax, eax
    jz .nextBlue
    add [CTX(total)], eax
    mov bx, si
    mov di, 0
    call .take
    mov bx, cx
    mov di, 2
    call .take
    mov bx, dx
    mov di, 4
    call .take
.nextBlue:
    inc dx
    jmp .blue
.nextGreen:
    inc cx
    jmp .green
.nextRed:
    inc si
    jmp .red

    ; Coordinate BX of axis DI / 2 with the count EAX: widens the bounds
    ; and adds to the weighted sum.
.take:
    push ebx
    cmp bx, [CTX(lo) + di]
    jge .notBelow
    mov [CTX(lo) + di], bx
.notBelow:
    cmp bx, [CTX(hi) + di]
    jle .notAbove
    mov [CTX(hi) + di], bx
.notAbove:
    movzx ebx, bx
    imul ebx, eax
    push di
    shl di, 2
    add [CTX(sums) + di], ebx
    adc dword [CTX(sums) + di + 4], 0
    pop di
    pop ebx
    ret

.scanned:
    mov bx, [CTX(box)]
    call BoxAddress
    mov ax, [CTX(lo)]
    mov [es:di + CB_RMIN], ax
    mov ax, [CTX(hi)]
    mov [es:di + CB_RMAX], ax
    mov ax, [CTX(lo) + 2]
    mov [es:di + CB_GMIN], ax
    mov ax, [CTX(hi) + 2]
    mov [es:di + CB_GMAX], ax
    mov ax, [CTX(lo) + 4]
    mov [es:di + CB_BMIN], ax
    mov ax, [CTX(hi) + 4]
    mov [es:di + CB_BMAX], ax
    xor eax, eax
    mov [es:di + CB_RMEAN], eax
    mov [es:di + CB_GMEAN], eax
    mov [es:di + CB_BMEAN], eax
    mov ecx, [CTX(total)]
    jecxz .noMeans
    mov eax, [CTX(sums)]
    mov edx, [CTX(sums) + 4]
    div ecx
    mov [es:di + CB_RMEAN], eax
    mov eax, [CTX(sums) + 8]
    mov edx, [CTX(sums) + 12]
    div ecx
    mov [es:di + CB_GMEAN], eax
    mov eax, [CTX(sums) + 16]
    mov edx, [CTX(sums) + 20]
    div ecx
    mov [es:di + CB_BMEAN], eax
.noMeans:
    mov eax, ecx
    cmp eax, 65536
    jb .counted
    mov eax, 65535
.counted:
    mov cx, [es:di + CB_RMIN]
    cmp cx, [es:di + CB_RMAX]
    jne .store
    mov cx, [es:di + CB_GMIN]
    cmp cx, [es:di + CB_GMAX]
    jne .store
    mov cx, [es:di + CB_BMIN]
    cmp cx, [es:di + CB_BMAX]
    jne .store
    mov eax, 1
.store:
    mov [es:di + CB_COUNT], eax
    pop es
    popad
    ret

SplittingText: db "splitting box %d", 0

; Every one of the 768 palette values v of the call's record becomes
; v * 255 / 31, the quotient truncated: 0, 8, 16 .. 246, 255.
ScalePaletteTo8Bits:
    pushad
    push es
    les di, [CTX(work)]
    mov cx, 768
    add di, QW_RED
.value:
    movsx eax, word [es:di]
    imul eax, eax, 255
    cdq
    mov ebx, 31
    idiv ebx
    mov [es:di], ax
    add di, 2
    loop .value
    pop es
    popad
    ret
