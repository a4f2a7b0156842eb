; The jitter dither: each component below 248 gains 8 or not by a
; threshold, is shifted by a noise value, and has its three low bits
; cleared. The pixel's position chooses the table entries through a table
; of offsets, so the same position always gets the same treatment. The
; tables (tables.inc) are generated from the library's own.

; _JITTER(x, y, red, green, blue): x and y 32-bit (only their low 16 bits
; count), then far pointers to the three int16 components, each rewritten
; in place.
_JITTER:
    push bp
    mov bp, sp
    push es
    push di
    mov bx, [bp + 22]           ; x
    mov cx, [bp + 18]           ; y
    xor dx, dx
.component:
    mov di, dx
    shl di, 2
    neg di
    les di, [bp + di + 14]      ; red at bp + 14, green at 10, blue at 6
    mov ax, [es:di]
    call JitterComponent
    mov [es:di], ax
    inc dx
    cmp dx, 3
    jb .component
    pop di
    pop es
    pop bp
    retf 20

; AX = component AX (k = DX: 0 red, 1 green, 2 blue) jittered at position
; x = BX, y = CX. The sums are taken modulo 1024 by keeping their low ten
; bits, which the 16-bit arithmetic gives as any wider one would.
JitterComponent:
    cmp ax, 248
    jge .unchanged
    push si
    push di
    ; The threshold: JitterThresholds[(JitterOffsets[x + k] + 4y + x)].
    mov si, bx
    add si, dx
    and si, 1023
    add si, si
    mov si, [cs:JitterOffsets + si]
    mov di, cx
    shl di, 2
    add si, di
    add si, bx
    and si, 1023
    add si, si
    mov si, [cs:JitterThresholds + si]
    mov di, ax
    and di, 7
    cmp si, di
    jl .noGain
    add ax, 8
.noGain:
    ; The noise: JitterNoise[(JitterOffsets[y + k] + 4x + y)], added when
    ; the sum stays within 0 .. 255.
    mov si, cx
    add si, dx
    and si, 1023
    add si, si
    mov si, [cs:JitterOffsets + si]
    mov di, bx
    shl di, 2
    add si, di
    add si, cx
    and si, 1023
    add si, si
    mov di, ax
    add di, [cs:JitterNoise + si]
    jo .keep
    cmp di, 0
    jl .keep
    cmp di, 255
    jg .keep
    mov ax, di
.keep:
    and ax, 0xF8
    pop di
    pop si
.unchanged:
    ret
