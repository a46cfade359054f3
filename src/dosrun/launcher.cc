// The launcher's 8086 code and the fields the runner fills in.
#include "dosrun/launcher.h"

#include "dosrun/changes.h"

namespace koldar::dosrun {

namespace {

// The launcher: a .COM of 8086 code that the runner completes with the
// fields below. It shrinks its memory block, creates the output file and
// makes it standard output and standard error, creates the change file,
// selects the drive and directory, fills two FCBs from the command tail (as
// COMMAND.COM does), puts its hook on INT 21h, starts the program with
// function 4B00h, takes the hook off, and writes a 3-byte result: "R" and
// AX of function 4Dh (AL the code, AH how it ended), or "O", "D", "E" and
// the DOS error of a creation, the change of directory or the start.
//
// The hook (while the program and whatever it starts run) hands every call
// to the original INT 21h, and after each call that succeeded and made or
// named an entry or set a stamp (3Ch, 5Bh, 3Dh, 6Ch, 39h, 56h, 5701h)
// writes one record of changes.h to the change file: it takes the name's
// canonical form (60h) and the caller's PSP (51h), and writes through its
// own handle with its own PSP made current for the write (50h). It returns
// the original's registers and carry.
//
// Memory of the launcher (offsets in its segment):
//   0100h  code
//   0400h  fields the runner fills in, then the launcher's own variables:
//          the original INT 21h vector, the change file's handle, its PSP,
//          the parameter block, two FCBs, the result, the record
//   0710h  end of the image; its stack grows down from 0900h, the end of
//          the 90h paragraphs it keeps while the program runs
constexpr unsigned ORIGIN = 0x100;
constexpr unsigned FIELD_DRIVE = 0x400;      // byte: 0 = A
constexpr unsigned FIELD_DIRECTORY = 0x410;  // ASCIIZ, 128 bytes
constexpr unsigned FIELD_PROGRAM = 0x490;    // ASCIIZ, 128 bytes
constexpr unsigned FIELD_TAIL = LAUNCHER_TAIL_FIELD;  // count, text, CR: 128 bytes
constexpr unsigned FIELD_OUTPUT = 0x590;     // ASCIIZ, 40 bytes
constexpr unsigned FIELD_RESULT = 0x5B8;     // ASCIIZ, 40 bytes
constexpr unsigned FIELD_CHANGES = 0x5E0;    // ASCIIZ, 40 bytes
constexpr unsigned RECORD_AT = 0x680;        // the record the hook writes
constexpr unsigned IMAGE_END = 0x710;        // variables, parameter block, FCBs, result and record lie up to here
constexpr std::size_t FIELD_PATH_SIZE = 128;
constexpr std::size_t FIELD_NAME_SIZE = 40;
static_assert(RECORD_AT + CHANGE_RECORD_SIZE <= IMAGE_END, "the record runs past the image");

constexpr unsigned char LAUNCHER_CODE[] = {
    0xBC, 0x00, 0x09,               // mov sp,0900h                   stack at the top of what we keep
    0xBB, 0x90, 0x00,               // mov bx,90h                     paragraphs kept (PSP, image, stack)
    0xB4, 0x4A,                     // mov ah,4Ah                     resize memory block (ES = PSP)
    0xCD, 0x21,                     // int 21h
    0x8C, 0x0E, 0x0E, 0x06,         // mov [060Eh],cs                 our PSP, for the records' writes
    0xB4, 0x3C,                     // mov ah,3Ch                     create the output file
    0x31, 0xC9,                     // xor cx,cx                      normal attributes
    0xBA, 0x90, 0x05,               // mov dx,0590h                   its name
    0xCD, 0x21,                     // int 21h
    0x73, 0x03,                     // jnc $+5
    0xE9, 0xC6, 0x00,               // jmp fail_output
    0x89, 0xC3,                     // mov bx,ax                      its handle
    0xB9, 0x01, 0x00,               // mov cx,1
    0xB4, 0x46,                     // mov ah,46h                     force handle 1 (standard output) onto it
    0xCD, 0x21,                     // int 21h
    0xB9, 0x02, 0x00,               // mov cx,2
    0xB4, 0x46,                     // mov ah,46h                     and handle 2 (standard error)
    0xCD, 0x21,                     // int 21h
    0xB4, 0x3E,                     // mov ah,3Eh                     close the handle of the creation
    0xCD, 0x21,                     // int 21h
    0xB4, 0x3C,                     // mov ah,3Ch                     create the change file
    0x31, 0xC9,                     // xor cx,cx
    0xBA, 0xE0, 0x05,               // mov dx,05E0h
    0xCD, 0x21,                     // int 21h
    0x73, 0x03,                     // jnc $+5
    0xE9, 0xA4, 0x00,               // jmp fail_output
    0x89, 0xC3,                     // mov bx,ax
    0xB4, 0x3E,                     // mov ah,3Eh                     and close it
    0xCD, 0x21,                     // int 21h
    0xB8, 0x81, 0x3D,               // mov ax,3D81h                   open it again for writing, not inherited
    0xBA, 0xE0, 0x05,               // mov dx,05E0h
    0xCD, 0x21,                     // int 21h
    0x73, 0x03,                     // jnc $+5
    0xE9, 0x91, 0x00,               // jmp fail_output
    0xA3, 0x0C, 0x06,               // mov [060Ch],ax
    0x8A, 0x16, 0x00, 0x04,         // mov dl,byte [0400h]            the current drive
    0xB4, 0x0E,                     // mov ah,0Eh                     select disk
    0xCD, 0x21,                     // int 21h
    0xBA, 0x10, 0x04,               // mov dx,0410h                   the current directory
    0xB4, 0x3B,                     // mov ah,3Bh                     change directory
    0xCD, 0x21,                     // int 21h
    0x73, 0x03,                     // jnc $+5
    0xE9, 0x81, 0x00,               // jmp fail_directory
    0xBE, 0x11, 0x05,               // mov si,0511h                   the tail's text
    0xBF, 0x20, 0x06,               // mov di,0620h                   first FCB
    0xB8, 0x01, 0x29,               // mov ax,2901h                   parse a file name, skipping separators
    0xCD, 0x21,                     // int 21h                        (SI moves past it)
    0xBF, 0x48, 0x06,               // mov di,0648h                   second FCB
    0xB8, 0x01, 0x29,               // mov ax,2901h
    0xCD, 0x21,                     // int 21h
    0xC7, 0x06, 0x12, 0x06, 0x10, 0x05, // mov word [0612h],0510h         parameter block: the tail
    0x8C, 0x0E, 0x14, 0x06,         // mov [0614h],cs                 its segment (environment word 0: our own)
    0xC7, 0x06, 0x16, 0x06, 0x20, 0x06, // mov word [0616h],0620h         first FCB
    0x8C, 0x0E, 0x18, 0x06,         // mov [0618h],cs
    0xC7, 0x06, 0x1A, 0x06, 0x48, 0x06, // mov word [061Ah],0648h         second FCB
    0x8C, 0x0E, 0x1C, 0x06,         // mov [061Ch],cs
    0xB8, 0x21, 0x35,               // mov ax,3521h                   get the INT 21h vector
    0xCD, 0x21,                     // int 21h
    0x89, 0x1E, 0x08, 0x06,         // mov [0608h],bx                 kept for the hook to go on to
    0x8C, 0x06, 0x0A, 0x06,         // mov [060Ah],es
    0x0E,                           // push cs
    0x07,                           // pop es
    0xBA, 0x20, 0x02,               // mov dx,0220h                   our hook
    0xB8, 0x21, 0x25,               // mov ax,2521h                   set the INT 21h vector
    0xCD, 0x21,                     // int 21h
    0xBA, 0x90, 0x04,               // mov dx,0490h                   the program
    0xBB, 0x10, 0x06,               // mov bx,0610h                   the parameter block
    0xB8, 0x00, 0x4B,               // mov ax,4B00h                   load and execute
    0xCD, 0x21,                     // int 21h
    0x8C, 0xCB,                     // mov bx,cs                      the start may lose every register:
    0x8E, 0xD3,                     // mov ss,bx                      stack, data and extra segment again
    0xBC, 0x00, 0x09,               // mov sp,0900h                   (moves keep the carry flag)
    0x8E, 0xDB,                     // mov ds,bx
    0x8E, 0xC3,                     // mov es,bx
    0x9C,                           // pushf                          the carry and AX of the start, kept
    0x50,                           // push ax
    0x1E,                           // push ds
    0xC5, 0x16, 0x08, 0x06,         // lds dx,[0608h]                 the INT 21h vector as it was
    0xB8, 0x21, 0x25,               // mov ax,2521h
    0xCD, 0x21,                     // int 21h
    0x1F,                           // pop ds
    0x58,                           // pop ax
    0x9D,                           // popf
    0x72, 0x19,                     // jc fail_start
    0xB4, 0x4D,                     // mov ah,4Dh                     get return code: AL code, AH type
    0xCD, 0x21,                     // int 21h
    0xC6, 0x06, 0x70, 0x06, 0x52,   // mov byte [0670h],'R'
    0xEB, 0x13,                     // jmp store
    0xC6, 0x06, 0x70, 0x06, 0x4F,   // fail_output: mov byte [0670h],'O'
    0xEB, 0x0C,                     // jmp store
    0xC6, 0x06, 0x70, 0x06, 0x44,   // fail_directory: mov byte [0670h],'D'
    0xEB, 0x05,                     // jmp store
    0xC6, 0x06, 0x70, 0x06, 0x45,   // fail_start: mov byte [0670h],'E'
    0xA3, 0x71, 0x06,               // store: mov [0671h],ax
    0xB4, 0x3C,                     // mov ah,3Ch                     create the result file
    0x31, 0xC9,                     // xor cx,cx
    0xBA, 0xB8, 0x05,               // mov dx,05B8h                   its name
    0xCD, 0x21,                     // int 21h
    0x72, 0x10,                     // jc done
    0x89, 0xC3,                     // mov bx,ax
    0xB4, 0x40,                     // mov ah,40h                     write the 3 bytes of the result
    0xB9, 0x03, 0x00,               // mov cx,3
    0xBA, 0x70, 0x06,               // mov dx,0670h
    0xCD, 0x21,                     // int 21h
    0xB4, 0x3E,                     // mov ah,3Eh                     close it
    0xCD, 0x21,                     // int 21h
    0x8B, 0x1E, 0x0C, 0x06,         // done: mov bx,[060Ch]           close the change file
    0xB4, 0x3E,                     // mov ah,3Eh
    0xCD, 0x21,                     // int 21h
    0xB8, 0x00, 0x4C,               // mov ax,4C00h
    0xCD, 0x21,                     // int 21h
    0x80, 0xFC, 0x3C,               // hook: cmp ah,3Ch
    0x74, 0x26,                     // je on_create
    0x80, 0xFC, 0x5B,               // cmp ah,5Bh
    0x74, 0x3E,                     // je on_create_new
    0x80, 0xFC, 0x3D,               // cmp ah,3Dh
    0x74, 0x41,                     // je on_open
    0x80, 0xFC, 0x6C,               // cmp ah,6Ch
    0x74, 0x5B,                     // je on_extended
    0x80, 0xFC, 0x39,               // cmp ah,39h
    0x74, 0x3F,                     // je on_mkdir
    0x80, 0xFC, 0x56,               // cmp ah,56h
    0x74, 0x6F,                     // je on_rename
    0x3D, 0x01, 0x57,               // cmp ax,5701h
    0x75, 0x03,                     // jne $+5
    0xE9, 0x8D, 0x00,               // jmp on_stamp
    0x2E, 0xFF, 0x2E, 0x08, 0x06,   // jmp far cs:[0608h]             anything else: the original alone
    0x50,                           // on_create: push ax
    0x51,                           // push cx
    0xB8, 0x00, 0x43,               // mov ax,4300h                   is it there? (get attributes)
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h, called as INT calls it
    0x59,                           // pop cx
    0x58,                           // pop ax
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x43, // mov byte cs:[0680h],'C'
    0x72, 0x1E,                     // jc call_and_record
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x4F, // mov byte cs:[0680h],'O'
    0xEB, 0x16,                     // jmp call_and_record
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x43, // on_create_new: mov byte cs:[0680h],'C'
    0xEB, 0x0E,                     // jmp call_and_record
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x4F, // on_open: mov byte cs:[0680h],'O'
    0xEB, 0x06,                     // jmp call_and_record
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x44, // on_mkdir: mov byte cs:[0680h],'D'
    0x9C,                           // call_and_record: pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x72, 0x72,                     // jc failed
    0x56,                           // push si
    0x89, 0xD6,                     // mov si,dx
    0xE8, 0x73, 0x00,               // call emit_path
    0x5E,                           // pop si
    0xEB, 0x65,                     // jmp succeeded
    0x9C,                           // on_extended: pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x72, 0x61,                     // jc failed
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x4F, // mov byte cs:[0680h],'O'
    0x83, 0xF9, 0x02,               // cmp cx,2
    0x75, 0x06,                     // jne extended_record
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x43, // mov byte cs:[0680h],'C'
    0xE8, 0x54, 0x00,               // extended_record: call emit_path  its name at DS:SI
    0xEB, 0x47,                     // jmp succeeded
    0x9C,                           // on_rename: pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x72, 0x43,                     // jc failed
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x52, // mov byte cs:[0680h],'R'
    0x56,                           // push si
    0x89, 0xD6,                     // mov si,dx
    0xE8, 0x3E, 0x00,               // call emit_path
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x4E, // mov byte cs:[0680h],'N'
    0x1E,                           // push ds
    0x06,                           // push es
    0x1F,                           // pop ds
    0x89, 0xFE,                     // mov si,di
    0xE8, 0x30, 0x00,               // call emit_path
    0x1F,                           // pop ds
    0x5E,                           // pop si
    0xEB, 0x21,                     // jmp succeeded
    0x9C,                           // on_stamp: pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x72, 0x1D,                     // jc failed
    0x2E, 0xC6, 0x06, 0x80, 0x06, 0x53, // mov byte cs:[0680h],'S'
    0x2E, 0x89, 0x0E, 0x85, 0x06,   // mov cs:[0685h],cx
    0x2E, 0x89, 0x16, 0x87, 0x06,   // mov cs:[0687h],dx
    0x50,                           // push ax
    0x89, 0xD8,                     // mov ax,bx
    0xE8, 0x0B, 0x00,               // call emit_bare
    0x58,                           // pop ax
    0xEB, 0x00,                     // jmp succeeded
    0xF8,                           // succeeded: clc                 carry clear
    0xCA, 0x02, 0x00,               // retf 2
    0xF9,                           // failed: stc
    0xCA, 0x02, 0x00,               // retf 2
    0xF9,                           // emit_bare: stc
    0xEB, 0x01,                     // jmp emit
    0xF8,                           // emit_path: clc
    0x50,                           // emit: push ax
    0x53,                           // push bx
    0x51,                           // push cx
    0x52,                           // push dx
    0x56,                           // push si
    0x57,                           // push di
    0x1E,                           // push ds
    0x06,                           // push es
    0x2E, 0xA3, 0x83, 0x06,         // mov cs:[0683h],ax
    0x2E, 0xC6, 0x06, 0x89, 0x06, 0x00, // mov byte cs:[0689h],0          none, unless its canonical form is taken
    0x72, 0x15,                     // jc emit_common
    0x0E,                           // push cs
    0x07,                           // pop es
    0xBF, 0x89, 0x06,               // mov di,0689h
    0xB4, 0x60,                     // mov ah,60h                     its canonical form (truename)
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x73, 0x06,                     // jnc emit_common
    0x2E, 0xC6, 0x06, 0x89, 0x06, 0x00, // mov byte cs:[0689h],0
    0xB4, 0x51,                     // emit_common: mov ah,51h        the caller's PSP
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x2E, 0x89, 0x1E, 0x81, 0x06,   // mov cs:[0681h],bx
    0x53,                           // push bx
    0x2E, 0x8B, 0x1E, 0x0E, 0x06,   // mov bx,cs:[060Eh]              ours while we write: the handle is ours
    0xB4, 0x50,                     // mov ah,50h
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x0E,                           // push cs
    0x1F,                           // pop ds
    0xB4, 0x40,                     // mov ah,40h                     write the record
    0x8B, 0x1E, 0x0C, 0x06,         // mov bx,[060Ch]
    0xB9, 0x89, 0x00,               // mov cx,89h
    0xBA, 0x80, 0x06,               // mov dx,0680h
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x5B,                           // pop bx                         the caller's PSP again
    0xB4, 0x50,                     // mov ah,50h
    0x9C,                           // pushf
    0x2E, 0xFF, 0x1E, 0x08, 0x06,   // call far cs:[0608h]            the original INT 21h
    0x07,                           // pop es
    0x1F,                           // pop ds
    0x5F,                           // pop di
    0x5E,                           // pop si
    0x5A,                           // pop dx
    0x59,                           // pop cx
    0x5B,                           // pop bx
    0x58,                           // pop ax
    0xC3,                           // ret
};
static_assert(sizeof LAUNCHER_CODE <= FIELD_DRIVE - ORIGIN, "the launcher's code runs into its fields");

void put_field(std::string* image, unsigned address, std::string_view bytes) {
  image->replace(address - ORIGIN, bytes.size(), bytes);
}

}  // namespace

bool launcher_image(const LaunchPlan& plan, std::string* image) {
  if (plan.drive < 0 || plan.drive > 25 || plan.directory.size() >= FIELD_PATH_SIZE ||
      plan.program.size() >= FIELD_PATH_SIZE || plan.tail.size() > COMMAND_TAIL_MAX)
    return false;
  image->assign(IMAGE_END - ORIGIN, '\0');
  image->replace(0, sizeof LAUNCHER_CODE, reinterpret_cast<const char*>(LAUNCHER_CODE), sizeof LAUNCHER_CODE);
  put_field(image, FIELD_DRIVE, std::string(1, static_cast<char>(plan.drive)));
  put_field(image, FIELD_DIRECTORY, plan.directory);
  put_field(image, FIELD_PROGRAM, plan.program);
  put_field(image, FIELD_TAIL, std::string(1, static_cast<char>(plan.tail.size())) + plan.tail + "\r");
  const std::string own = std::string(1, plan.own_drive) + ":\\";
  static_assert(sizeof("Y:\\CHANGES.DAT") <= FIELD_NAME_SIZE);
  put_field(image, FIELD_OUTPUT, own + OUTPUT_NAME);
  put_field(image, FIELD_RESULT, own + RESULT_NAME);
  put_field(image, FIELD_CHANGES, own + CHANGES_NAME);
  return true;
}

LaunchResult parse_launch_result(std::string_view bytes) {
  LaunchResult result;
  if (bytes.size() != 3) return result;
  const int low = static_cast<unsigned char>(bytes[1]);
  const int high = static_cast<unsigned char>(bytes[2]);
  switch (bytes[0]) {
    case 'R':
      result.outcome = LAUNCH_RAN;
      result.code = low;
      result.type = high;
      break;
    case 'O':
      result.outcome = LAUNCH_NO_OUTPUT;
      result.code = low | (high << 8);
      break;
    case 'D':
      result.outcome = LAUNCH_NO_DIRECTORY;
      result.code = low | (high << 8);
      break;
    case 'E':
      result.outcome = LAUNCH_NO_START;
      result.code = low | (high << 8);
      break;
    default:
      break;
  }
  return result;
}

}  // namespace koldar::dosrun
