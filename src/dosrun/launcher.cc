// The launcher's 8086 code and the fields the runner fills in.
#include "dosrun/launcher.h"

namespace koldar::dosrun {

namespace {

// The launcher: a .COM of 8086 code that the runner completes with the
// fields below. It shrinks its memory block, creates the output file and
// makes it standard output and standard error, selects the drive and
// directory, fills two FCBs from the command tail (as COMMAND.COM does),
// starts the program with function 4B00h and writes a 3-byte result:
// "R" and AX of function 4Dh (AL the code, AH how it ended), or "O", "D",
// "E" and the DOS error of the creation, the change of directory or the
// start.
constexpr unsigned ORIGIN = 0x100;
constexpr unsigned FIELD_DRIVE = 0x200;     // byte: 0 = A
constexpr unsigned FIELD_DIRECTORY = 0x210;  // ASCIIZ, 128 bytes
constexpr unsigned FIELD_PROGRAM = 0x290;    // ASCIIZ, 128 bytes
constexpr unsigned FIELD_TAIL = 0x310;       // count, text, CR: 128 bytes
constexpr unsigned FIELD_OUTPUT = 0x390;     // ASCIIZ, 40 bytes
constexpr unsigned FIELD_RESULT = 0x3B8;     // ASCIIZ, 40 bytes
constexpr unsigned IMAGE_END = 0x444;        // parameter block, FCBs and result lie up to here
constexpr std::size_t FIELD_PATH_SIZE = 128;
constexpr std::size_t FIELD_NAME_SIZE = 40;

constexpr unsigned char LAUNCHER_CODE[] = {
    0xBC, 0x50, 0x06,              // mov sp,0650h       stack at the top of what we keep
    0xBB, 0x66, 0x00,              // mov bx,0066h       paragraphs kept (PSP, image, stack)
    0xB4, 0x4A,                    // mov ah,4Ah         resize memory block (ES = PSP)
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3C,                    // mov ah,3Ch         create the output file
    0x31, 0xC9,                    // xor cx,cx          normal attributes
    0xBA, 0x90, 0x03,              // mov dx,0390h       its name
    0xCD, 0x21,                    // int 21h
    0x72, 0x79,                    // jc fail_output
    0x89, 0xC3,                    // mov bx,ax          its handle
    0xB9, 0x01, 0x00,              // mov cx,1
    0xB4, 0x46,                    // mov ah,46h         force handle 1 (standard output) onto it
    0xCD, 0x21,                    // int 21h
    0xB9, 0x02, 0x00,              // mov cx,2
    0xB4, 0x46,                    // mov ah,46h         and handle 2 (standard error)
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3E,                    // mov ah,3Eh         close the handle of the creation
    0xCD, 0x21,                    // int 21h
    0x8A, 0x16, 0x00, 0x02,        // mov dl,[0200h]     the current drive
    0xB4, 0x0E,                    // mov ah,0Eh         select disk
    0xCD, 0x21,                    // int 21h
    0xBA, 0x10, 0x02,              // mov dx,0210h       the current directory
    0xB4, 0x3B,                    // mov ah,3Bh         change directory
    0xCD, 0x21,                    // int 21h
    0x72, 0x5B,                    // jc fail_directory
    0xBE, 0x11, 0x03,              // mov si,0311h       the tail's text
    0xBF, 0xF0, 0x03,              // mov di,03F0h       first FCB
    0xB8, 0x01, 0x29,              // mov ax,2901h       parse a file name, skipping separators
    0xCD, 0x21,                    // int 21h            (SI moves past it)
    0xBF, 0x18, 0x04,              // mov di,0418h       second FCB
    0xB8, 0x01, 0x29,              // mov ax,2901h
    0xCD, 0x21,                    // int 21h
    0xC7, 0x06, 0xE2, 0x03, 0x10, 0x03,  // mov word [03E2h],0310h  parameter block: the tail
    0x8C, 0x0E, 0xE4, 0x03,        // mov [03E4h],cs     its segment (environment word 0: our own)
    0xC7, 0x06, 0xE6, 0x03, 0xF0, 0x03,  // mov word [03E6h],03F0h  first FCB
    0x8C, 0x0E, 0xE8, 0x03,        // mov [03E8h],cs
    0xC7, 0x06, 0xEA, 0x03, 0x18, 0x04,  // mov word [03EAh],0418h  second FCB
    0x8C, 0x0E, 0xEC, 0x03,        // mov [03ECh],cs
    0xBA, 0x90, 0x02,              // mov dx,0290h       the program
    0xBB, 0xE0, 0x03,              // mov bx,03E0h       the parameter block
    0xB8, 0x00, 0x4B,              // mov ax,4B00h       load and execute
    0xCD, 0x21,                    // int 21h
    0x8C, 0xCB,                    // mov bx,cs          the start may lose every register:
    0x8E, 0xD3,                    // mov ss,bx          stack, data and extra segment again
    0xBC, 0x50, 0x06,              // mov sp,0650h       (moves keep the carry flag)
    0x8E, 0xDB,                    // mov ds,bx
    0x8E, 0xC3,                    // mov es,bx
    0x72, 0x19,                    // jc fail_start
    0xB4, 0x4D,                    // mov ah,4Dh         get return code: AL code, AH type
    0xCD, 0x21,                    // int 21h
    0xC6, 0x06, 0x40, 0x04, 0x52,  // mov byte [0440h],'R'
    0xEB, 0x13,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x4F,  // fail_output:    mov byte [0440h],'O'
    0xEB, 0x0C,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x44,  // fail_directory: mov byte [0440h],'D'
    0xEB, 0x05,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x45,  // fail_start:     mov byte [0440h],'E'
    0xA3, 0x41, 0x04,              // store: mov [0441h],ax
    0xB4, 0x3C,                    // mov ah,3Ch         create the result file
    0x31, 0xC9,                    // xor cx,cx
    0xBA, 0xB8, 0x03,              // mov dx,03B8h       its name
    0xCD, 0x21,                    // int 21h
    0x72, 0x10,                    // jc done
    0x89, 0xC3,                    // mov bx,ax
    0xB4, 0x40,                    // mov ah,40h         write the 3 bytes of the result
    0xB9, 0x03, 0x00,              // mov cx,3
    0xBA, 0x40, 0x04,              // mov dx,0440h
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3E,                    // mov ah,3Eh         close it
    0xCD, 0x21,                    // int 21h
    0xB8, 0x00, 0x4C,              // done: mov ax,4C00h
    0xCD, 0x21,                    // int 21h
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
  static_assert(sizeof("Y:\\RESULT.DAT") <= FIELD_NAME_SIZE);
  put_field(image, FIELD_OUTPUT, own + OUTPUT_NAME);
  put_field(image, FIELD_RESULT, own + RESULT_NAME);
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
