// A Dos that hands every service to another one. Tests derive from it and
// override only the services whose faults they inject; copy_data keeps its
// default, so it reaches the (overridden) read and write.
#ifndef KOLDAR_PLATFORM_DOS_WRAPPER_H_
#define KOLDAR_PLATFORM_DOS_WRAPPER_H_

#include "platform/dos.h"

namespace koldar {

// Sits between a caller and a real layer: each override makes one call on the inner layer with the
// same arguments and hands back its result unchanged. Handles, search records and batches
// therefore belong to the inner layer, and the wrapper's only state is the pointer to it. A
// derived override sees calls made on the wrapper, not those the inner layer makes on itself. A
// service added to Dos with a default body needs a forward here too, or the default runs on the
// wrapper and the inner layer's own version is bypassed.
class DosWrapper : public Dos {
 public:
  // The inner layer is borrowed: it must not be null, since the forwards use it unchecked, and it
  // must outlive the wrapper.
  explicit DosWrapper(Dos* inner) : inner_(inner) {}
  // Gives a derived class or a test a way to the inner layer that skips the overrides, for example
  // to set up files before a fault is switched on.
  Dos* inner() const { return inner_; }

  int current_drive() override { return inner_->current_drive(); }
  void select_disk(int drive) override { inner_->select_disk(drive); }
  bool drive_valid(int drive) override { return inner_->drive_valid(drive); }
  // The bound in the parameter is not enforced by the language; only a pointer is passed on, so
  // the caller's buffer must really hold 65 bytes. The same goes for true_name and temp_name.
  int get_current_dir(int drive, char out[65]) override { return inner_->get_current_dir(drive, out); }
  int change_dir(const char* path) override { return inner_->change_dir(path); }
  int make_dir(const char* path) override { return inner_->make_dir(path); }
  int remove_dir(const char* path) override { return inner_->remove_dir(path); }
  int get_attributes(const char* path, std::uint8_t* attrib) override { return inner_->get_attributes(path, attrib); }
  int find_first(const char* spec, std::uint8_t mask, FindRecord* record) override {
    return inner_->find_first(spec, mask, record);
  }
  // Continues from the record that find_first handed to the inner layer. An override that invents
  // a first result without forwarding must answer the later calls as well.
  int find_next(FindRecord* record) override { return inner_->find_next(record); }
  // The handle is the inner layer's own number, so the other handle services can forward it
  // untranslated. An override that makes up a handle must also catch it in read, write, seek and
  // close.
  int open(const char* path, DosOpenMode mode, int* handle) override { return inner_->open(path, mode, handle); }
  int create(const char* path, std::uint8_t attrib, int* handle) override {
    return inner_->create(path, attrib, handle);
  }
  // Forwarded separately from create, so a fault injected into create alone does not touch this
  // service or create_unnamed.
  int create_new(const char* path, std::uint8_t attrib, int* handle) override {
    return inner_->create_new(path, attrib, handle);
  }
  int create_unnamed(const char* dir, std::uint8_t attrib, int* handle) override {
    return inner_->create_unnamed(dir, attrib, handle);
  }
  int name_file(int handle, const char* path, NameMode mode) override { return inner_->name_file(handle, path, mode); }
  int name_file_host_named(int handle, const char* dir, std::string_view name, bool utf8, NameMode mode,
                           std::string* dos_path) override {
    return inner_->name_file_host_named(handle, dir, name, utf8, mode, dos_path);
  }
  // No nesting count is kept here; the inner layer sees just the begin and end calls that arrive,
  // so an override that swallows one of the pair unbalances it.
  void begin_batch() override { inner_->begin_batch(); }
  void end_batch() override { inner_->end_batch(); }
  void changed_elsewhere() override { inner_->changed_elsewhere(); }
  void leave_directory(const char* path) override { inner_->leave_directory(path); }
  std::uint64_t layout_mark() override { return inner_->layout_mark(); }
  int read(int handle, void* buffer, std::size_t count, std::size_t* done) override {
    return inner_->read(handle, buffer, count, done);
  }
  // For a short write, an override can forward a smaller count: with 100 passed on out of 600,
  // done reports what the inner layer made of the 100.
  int write(int handle, const void* buffer, std::size_t count, std::size_t* done) override {
    return inner_->write(handle, buffer, count, done);
  }
  int seek(int handle, std::int64_t offset, DosSeekOrigin origin, std::int64_t* position) override {
    return inner_->seek(handle, offset, origin, position);
  }
  // An override that reports a failure without forwarding leaves the handle open in the inner
  // layer.
  int close(int handle) override { return inner_->close(handle); }
  int remove(const char* path) override { return inner_->remove(path); }
  int rename(const char* from, const char* to) override { return inner_->rename(from, to); }
  int get_file_time(int handle, std::uint16_t* time, std::uint16_t* date) override {
    return inner_->get_file_time(handle, time, date);
  }
  int set_file_time(int handle, std::uint16_t time, std::uint16_t date) override {
    return inner_->set_file_time(handle, time, date);
  }
  int copy_permissions(int from_handle, int to_handle) override {
    return inner_->copy_permissions(from_handle, to_handle);
  }
  int release_handle(int handle, int* host_fd) override { return inner_->release_handle(handle, host_fd); }
  int set_attributes(const char* path, std::uint8_t attrib) override { return inner_->set_attributes(path, attrib); }
  int set_entry_time(const char* path, std::uint16_t time, std::uint16_t date) override {
    return inner_->set_entry_time(path, time, date);
  }
  int disk_space(int drive, DiskSpace* space) override { return inner_->disk_space(drive, space); }
  int true_name(const char* path, char out[128]) override { return inner_->true_name(path, out); }
  // The answer is a bool, not a DOS error code, so an injected failure here is false.
  bool get_env(const char* name, std::string* value) override { return inner_->get_env(name, value); }
  int temp_name(char out[13]) override { return inner_->temp_name(out); }
  std::uint32_t free_memory() override { return inner_->free_memory(); }
  int host_path(const char* path, std::string* host) override { return inner_->host_path(path, host); }
  bool dos_path_of_host(std::string_view host, std::string* dos) override {
    return inner_->dos_path_of_host(host, dos);
  }
  int find_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) override {
    return inner_->find_host_named(dir, name, utf8, dos_path);
  }
  int make_dir_host_named(const char* dir, std::string_view name, bool utf8, std::string* dos_path) override {
    return inner_->make_dir_host_named(dir, name, utf8, dos_path);
  }
  int rename_to_host_named(const char* from, const char* dir, std::string_view name, bool utf8,
                           std::string* dos_path) override {
    return inner_->rename_to_host_named(from, dir, name, utf8, dos_path);
  }
  int adopt_created_name(const char* path) override { return inner_->adopt_created_name(path); }
  int host_name_of(const char* path, std::string* host_name) override {
    return inner_->host_name_of(path, host_name);
  }
  int host_name_in_full(const char* path, HostEntryName* name) override {
    return inner_->host_name_in_full(path, name);
  }
  bool host_names_sjis() const override { return inner_->host_names_sjis(); }

 private:
  // Set once by the constructor and never deleted here; private, so derived classes go through
  // inner().
  Dos* inner_;
};

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_DOS_WRAPPER_H_
