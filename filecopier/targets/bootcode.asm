; Master-boot-record code of a bootable USB disk (nasm -f bin): 440 bytes that the BIOS loads at
; 0000:7C00. It moves itself to 0000:0600, finds the one active entry of the partition table,
; loads that partition's boot sector to 0000:7C00 (by LBA through the INT 13h extensions, else by
; the entry's CHS address) and starts it with DL = the boot drive and DS:SI = the entry, as every
; partition boot sector expects. The disk signature and the partition table follow in the sector.

BITS 16
ORG 0x0600

TABLE       equ 0x0600 + 446    ; the partition table, after the move
LOAD        equ 0x7C00          ; where the BIOS put us and where the boot sector goes
TRIES       equ 5               ; reads tried before giving up

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD
        mov     di, 0x0600
        mov     cx, 256
        rep movsw
        jmp     0:moved

moved:
        mov     [drive], dl
        ; Exactly one entry may carry the boot flag 80h; any other flag than 0 is a damaged table.
        mov     si, TABLE
        mov     cx, 4
        xor     bp, bp
.scan:
        mov     al, [si]
        test    al, al
        jz      .next
        cmp     al, 0x80
        jne     invalid
        test    bp, bp
        jnz     invalid
        mov     bp, si
.next:
        add     si, 16
        loop    .scan
        test    bp, bp
        jnz     load
        int     0x18                ; no active partition: the BIOS tries the next boot device
        jmp     halt

load:
        mov     di, TRIES
.try:
        ; The INT 13h extensions read by LBA, which reaches beyond the CHS limit.
        mov     ah, 0x41
        mov     bx, 0x55AA
        mov     dl, [drive]
        int     0x13
        jc      .chs
        cmp     bx, 0xAA55
        jne     .chs
        test    cl, 1
        jz      .chs
        mov     eax, [bp + 8]
        mov     [packet.lba], eax
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
        jmp     .retry
.chs:
        mov     dh, [bp + 1]
        mov     cx, [bp + 2]
        mov     bx, LOAD
        mov     ax, 0x0201
        mov     dl, [drive]
        int     0x13
        jnc     .loaded
.retry:
        xor     ah, ah              ; reset the drive, then try again
        mov     dl, [drive]
        int     0x13
        dec     di
        jnz     .try
        mov     si, msg_error
        jmp     fail

.loaded:
        cmp     word [LOAD + 510], 0xAA55
        jne     missing
        mov     si, bp
        mov     dl, [drive]
        jmp     0:LOAD

invalid:
        mov     si, msg_invalid
        jmp     fail
missing:
        mov     si, msg_missing
fail:
        lodsb
        test    al, al
        jz      halt
        mov     ah, 0x0E
        mov     bx, 0x0007
        int     0x10
        jmp     fail
halt:
        hlt
        jmp     halt

packet:                             ; disk address packet of the extended read: one sector to LOAD
        db      16, 0
        dw      1
        dw      LOAD, 0
.lba:   dd      0, 0

drive:  db      0x80

msg_invalid:    db "Invalid partition table", 0
msg_error:      db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

        times 440 - ($ - $$) db 0
