#include "cli/kqstgsav/logo_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <sstream>
#include <span>
#include <vector>

#include "backup/backup_file.h"
#include "backup/backup_writer.h"
#include "cli/common/causes.h"
#include "cli/common/exit_codes.h"
#include "cli/kqstgsav/backup_facts.h"
#include "cli/kqstgsav/json_result.h"
#include "logo/convert.h"
#include "logo/image.h"
#include "logo/logo_file.h"
#include "logo/render.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/text.h"

namespace kq::cli {
namespace {

// Travels in an optional, where empty means success. The helpers here fill it with kExitUsage,
// kExitFileError or kExitNotUsable, the codes CauseOf tells apart.
struct Failure {
  int exit_code;
  std::string message;
};

// Views the string's own bytes without a copy, so the string must stay alive and unchanged while
// the span is in use.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads `path` whole unless it is larger than `limit`.
std::optional<Failure> ReadInput(const std::string& path, uint64_t limit, std::string* bytes) {
  const std::wstring wide = platform::Utf8ToWide(path);
  uint64_t size = 0;
  // The size is asked for first, so an oversized file is refused before any of it is loaded into
  // memory.
  if (!platform::Files().GetSize(wide, &size)) {
    return Failure{kExitFileError,
                   fmt::format("'{}' cannot be read: {}", Escaped(path), platform::LastErrorText())};
  }
  // A file of exactly `limit` bytes passes. A larger one is readable but unusable, hence exit code
  // 4 and not 3.
  if (size > limit) {
    return Failure{kExitNotUsable,
                   fmt::format("'{}' is too large ({} bytes, at most {})", path, size, limit)};
  }
  if (!platform::ReadWholeFile(wide, bytes)) {
    return Failure{kExitFileError,
                   fmt::format("'{}' cannot be read: {}", Escaped(path), platform::LastErrorText())};
  }
  return std::nullopt;
}

// Callers pass finished output only: a picture or logo refused earlier never reaches this point,
// so a file already at `path` keeps its content.
std::optional<Failure> WriteOutput(const std::string& path, std::string_view bytes) {
  if (!platform::WriteFileAtomically(platform::Utf8ToWide(path), bytes)) {
    return Failure{kExitFileError, fmt::format("'{}' cannot be written: {}", Escaped(path),
                                               platform::LastErrorText())};
  }
  return std::nullopt;
}

// Derives the JSON cause from the exit code alone. kExitNotUsable takes the default branch, and so
// would a newly introduced exit code until it gets a case of its own.
const char* CauseOf(const Failure& f) {
  switch (f.exit_code) {
    case kExitUsage: return kCauseUsage;
    case kExitFileError: return kCauseFile;
    default: return kCauseBadFile;
  }
}

// Runs one subcommand: its text goes to `out`, or with --json its first line
// becomes the message of the one object.
// `extra`: more keys of the object (logo info's pictures), when given.
template <typename Body>
int Report(const LogoOptions& o, const char* command, const std::string& file,
           const std::string& output, std::ostream& out, std::ostream& err, Body body,
           const nlohmann::ordered_json* extra = nullptr) {
  std::ostringstream text;
  std::optional<Failure> failure = body(o.json ? text : out);
  if (failure && failure->exit_code == kExitUsage) {
    failure->message += fmt::format(" (see kqstgsav logo {} --help)", command);
  }
  if (o.json) {
    const std::string all = text.str();
    const std::string first = all.substr(0, all.find('\n'));
    nlohmann::ordered_json j = {
        {"exit_code", failure ? failure->exit_code : kExitOk},
        {"message", failure ? failure->message : first},
        {"cause", CauseJson(failure ? CauseOf(*failure) : "")},
        {"file", file},
        {"output", !failure && !output.empty() ? nlohmann::ordered_json(output)
                                               : nlohmann::ordered_json(nullptr)}};
    if (extra != nullptr && extra->is_object() && !failure) {
      for (const auto& [key, value] : extra->items()) j[key] = value;
    }
    PrintJson(out, std::string("logo ") + command, std::move(j));
  }
  if (!failure) return kExitOk;
  err << "kqstgsav: logo " << command << ": " << failure->message << "\n";
  return failure->exit_code;
}

// Option mistakes are reported before the picture is opened, so they show even when the picture is
// missing. The output is written last, after decoding, the size check and encoding have all
// succeeded.
std::optional<Failure> Make(const LogoOptions& o, std::ostream& out) {
  logo::ConvertOptions convert;
  convert.max_width = o.width;
  // `o.dither` is unset unless the option was given. `--threshold 100` alone therefore selects
  // kThreshold, `--dither floyd-steinberg --threshold 100` falls to the usage error, and with
  // neither option the default of ConvertOptions stays.
  if (o.dither == "threshold" || (!o.dither && o.threshold)) {
    convert.dither = logo::Dither::kThreshold;
  } else if (o.threshold) {
    return Failure{kExitUsage, "--threshold goes with --dither threshold"};
  }
  // The parser admits 0 to 255 only, so the cast loses nothing.
  if (o.threshold) convert.threshold = static_cast<uint8_t>(*o.threshold);
  const logo::LogoFormat format =
      o.format == "bitimage" ? logo::LogoFormat::kBitImage : logo::LogoFormat::kGraphics;
  uint8_t kc1 = logo::kDefaultKey1, kc2 = logo::kDefaultKey2;
  if (o.key) {
    if (format != logo::LogoFormat::kGraphics) {
      return Failure{kExitUsage, "--key goes with --format graphics (bit images have no key)"};
    }
    const std::string& k = *o.key;
    // The size test comes first and guards the indexing. "L1" passes. A single "é" in UTF-8 is two
    // bytes long but fails on 0xC3: as a signed char it is below 0x20, as an unsigned one above
    // 0x7E.
    if (k.size() != 2 || k[0] < 0x20 || k[0] > 0x7E || k[1] < 0x20 || k[1] > 0x7E) {
      return Failure{kExitUsage,
                     fmt::format("--key needs two printable ASCII characters, not \"{}\"", k)};
    }
    kc1 = static_cast<uint8_t>(k[0]);
    kc2 = static_cast<uint8_t>(k[1]);
  }

  std::string input;
  if (auto f = ReadInput(o.image, logo::kMaxImageFileBytes, &input)) return f;
  std::string error;
  std::optional<logo::Image> image = logo::DecodeImage(AsBytes(input), &error);
  if (!image) return Failure{kExitNotUsable, fmt::format("'{}': {}", o.image, error)};
  // The encoded bytes have served their purpose once the image is decoded; they are dropped before
  // the bitmap and the commands take memory of their own.
  input = std::string();

  const logo::Size size = logo::ScaledSize(image->width, image->height, convert.max_width);
  // The scaled size is what counts, so a picture too wide for the format can still fit once
  // --width has reduced it. An empty answer means it fits; asking now spares the dithering of a
  // picture that would be refused.
  if (std::string why = logo::CheckFits(format, size.width, size.height); !why.empty()) {
    return Failure{kExitNotUsable, fmt::format("'{}': {}", o.image, why)};
  }
  const logo::Bitmap dots = logo::ToBitmap(*image, convert);
  const std::optional<std::vector<uint8_t>> command =
      format == logo::LogoFormat::kGraphics ? logo::EncodeGraphics(dots, kc1, kc2, &error)
                                            : logo::EncodeBitImage(dots, &error);
  if (!command) return Failure{kExitNotUsable, fmt::format("'{}': {}", o.image, error)};
  // Only a view: `command` has to live until WriteOutput has returned.
  const std::string_view bytes(reinterpret_cast<const char*>(command->data()), command->size());
  if (auto f = WriteOutput(o.output, bytes)) return f;

  const std::string what =
      format == logo::LogoFormat::kGraphics
          ? fmt::format("graphics definition \"{}{}\"", static_cast<char>(kc1),
                        static_cast<char>(kc2))
          : std::string("bit image");
  // Compares widths only; an equal width is reported as not scaled.
  const std::string scaled =
      size.width == image->width
          ? std::string()
          : fmt::format(", scaled from {} x {}", image->width, image->height);
  out << fmt::format("wrote {}: {}, {} x {} dots{}, {}, {} bytes\n", o.output, what, dots.width,
                     dots.height, scaled, logo::DitherName(convert.dither), command->size());
  return std::nullopt;
}

// The logo commands of a logo file, or of the logo block of a backup file.
struct LogoSource {
  // Holds the whole file at first. For a backup LoadLogo replaces it with the logo block alone, so
  // the offsets Info lists do not count from the start of the backup file.
  std::string bytes;
  // Changes the wording of messages only; parsing is the same for both sources.
  bool from_backup = false;
};

std::optional<Failure> LoadLogo(const std::string& path, LogoSource* source) {
  const uint64_t limit = backup::kMaxLogoFileSize + backup::kHeaderSize + backup::kMaxSettingsBlock;
  if (auto f = ReadInput(path, limit, &source->bytes)) return f;
  const std::string& b = source->bytes;
  // A backup file starts with its header size, 256, little-endian.
  if (b.size() >= backup::kHeaderSize && b[0] == 0x00 && b[1] == 0x01) {
    backup::LoadedBackup loaded;
    const int32_t rc = backup::ReadBlocks(platform::Utf8ToWide(path), &loaded);
    if (rc != 0) {
      return Failure{kExitNotUsable,
                     fmt::format("'{}' is not a usable backup file", path)};
    }
    if (loaded.logo_kind == backup::kLogoNone || loaded.logo.empty()) {
      return Failure{kExitNotUsable, fmt::format("the backup file '{}' holds no logo", path)};
    }
    source->bytes.assign(loaded.logo.begin(), loaded.logo.end());
    source->from_backup = true;
  }
  return std::nullopt;
}

// Sets `*contents` only on success. Input without a picture is refused even if it holds other
// commands, so callers can count on at least one image.
std::optional<Failure> Parse(const std::string& path, const LogoSource& source,
                             logo::LogoContents* contents) {
  std::string error;
  std::optional<logo::LogoContents> c = logo::ParseLogo(AsBytes(source.bytes), &error);
  if (!c) {
    return Failure{kExitNotUsable,
                   fmt::format("'{}' is not a usable logo {}: {}", path,
                               source.from_backup ? "block" : "file", error)};
  }
  if (c->images.empty()) {
    return Failure{kExitNotUsable, fmt::format("'{}' holds no pictures", path)};
  }
  *contents = std::move(*c);
  return std::nullopt;
}

std::optional<Failure> Show(const LogoOptions& o, std::ostream& out) {
  LogoSource source;
  if (auto f = LoadLogo(o.file, &source)) return f;
  logo::LogoContents contents;
  if (auto f = Parse(o.file, source, &contents)) return f;
  std::vector<const logo::Bitmap*> pictures;
  // These pointers lead into `contents.images`, which must not change or go away before RenderPng
  // is done.
  for (const logo::LogoImage& image : contents.images) pictures.push_back(&image.dots);
  std::string error;
  std::optional<std::string> png = logo::RenderPng(pictures, &error);
  if (!png) return Failure{kExitNotUsable, fmt::format("'{}': {}", o.file, error)};
  if (auto f = WriteOutput(o.preview, *png)) return f;
  out << fmt::format("wrote {}: {} picture{}\n", o.preview, pictures.size(),
                     pictures.size() == 1 ? "" : "s");
  return std::nullopt;
}

// Lists the pictures as text on `out` and as data in `*json` (keys
// pictures, deletes, other_commands).
std::optional<Failure> Info(const LogoOptions& o, std::ostream& out, nlohmann::ordered_json* json) {
  LogoSource source;
  if (auto f = LoadLogo(o.file, &source)) return f;
  logo::LogoContents contents;
  if (auto f = Parse(o.file, source, &contents)) return f;
  nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
  for (const logo::LogoImage& image : contents.images) {
    nlohmann::ordered_json p = {
        {"kind", image.kind == logo::ImageKind::kGraphics ? "graphics" : "bit image"},
        {"key", image.kind == logo::ImageKind::kGraphics
                    ? nlohmann::ordered_json(logo::KeyText(image.key))
                    : nlohmann::ordered_json(nullptr)},
        {"number", image.kind == logo::ImageKind::kGraphics
                       ? nlohmann::ordered_json(nullptr)
                       : nlohmann::ordered_json(image.number)},
        {"width", image.dots.width},
        {"height", image.dots.height},
        {"colours", image.kind == logo::ImageKind::kGraphics
                        ? nlohmann::ordered_json(image.colours)
                        : nlohmann::ordered_json(1)},
        {"bytes", image.bytes},
        {"offset", image.offset}};
    pictures.push_back(std::move(p));
  }
  *json = {{"from_backup", source.from_backup},
           {"pictures", std::move(pictures)},
           {"deletes", contents.deletes},
           {"other_commands", contents.other_commands}};
  out << fmt::format("{}: {}, {} bytes of logo commands\n", o.file,
                     source.from_backup ? "backup file" : "logo file", source.bytes.size());
  for (const logo::LogoImage& image : contents.images) {
    const std::string size = fmt::format("{} x {} dots", image.dots.width, image.dots.height);
    if (image.kind == logo::ImageKind::kGraphics) {
      out << fmt::format("graphics key \"{}\" ({}): {}, {} colour{}, {} bytes at offset {}\n",
                         logo::KeyText(image.key), logo::KeyHex(image.key), size, image.colours,
                         image.colours == 1 ? "" : "s", image.bytes, image.offset);
    } else {
      out << fmt::format("bit image {} of {}: {}, {} bytes at offset {}\n", image.number,
                         image.count, size, image.bytes, image.offset);
    }
  }
  if (contents.deletes > 0) {
    out << fmt::format("delete all graphics: {} command{}\n", contents.deletes,
                       contents.deletes == 1 ? "" : "s");
  }
  if (contents.other_commands > 0) {
    out << fmt::format("other graphics commands: {}\n", contents.other_commands);
  }
  return std::nullopt;
}

}  // namespace

CLI::App* AddLogoCommand(CLI::App& app, LogoOptions* o) {
  CLI::App* logo = app.add_subcommand(
      "logo",
      "Make logo files from pictures, draw logo files as PNG and list what they hold.");
  logo->footer(ExitCodesHelp({kExitOk,
                              kExitUsage,
                              {kExitFileError, "a file cannot be read or written"},
                              {kExitNotUsable, "a picture or logo file that cannot be used"}}));
  logo->require_subcommand(1);

  o->make = logo->add_subcommand(
      "make", "Make a logo file from a PNG, JPEG, BMP or GIF picture (1 bit, dithered).");
  o->make->add_option("IMAGE", o->image, "the picture")->required();
  o->make->add_option("-o,--output", o->output, "the logo file to write (.klg)")
      ->required()
      ->type_name("FILE");
  o->make->add_option("--width", o->width, "scale wider pictures down to this many dots")
      ->check(CLI::Range(1u, logo::kMaxGraphicsSide))
      ->capture_default_str();
  o->make->add_option("--format", o->format,
                      "graphics (a graphics definition with a key code) or bitimage (a bit "
                      "image; the printer restarts when it is stored)")
      ->check(CLI::IsMember({"graphics", "bitimage"}))
      ->capture_default_str();
  o->make->add_option("--dither", o->dither,
                      "floyd-steinberg or threshold (--threshold N alone chooses threshold)")
      ->check(CLI::IsMember({"floyd-steinberg", "threshold"}))
      ->default_str("floyd-steinberg");
  o->make->add_option("--threshold", o->threshold,
                      "threshold dithering: grey values below N (0..255, default 128) print")
      ->check(CLI::Range(0, 255));
  o->make->add_option("--key", o->key, "the graphic's key code, two characters (default L1)");
  o->make->add_flag("--json", o->json, "print one JSON object");

  o->show = logo->add_subcommand(
      "show", "Draw every picture of a logo file (or of a backup file's logo) into one PNG.");
  o->show->add_option("FILE", o->file, "the logo file (.klg) or backup file (.BAK)")->required();
  o->show->add_option("-o,--output", o->preview, "the PNG file to write")
      ->required()
      ->type_name("FILE");
  o->show->add_flag("--json", o->json, "print one JSON object");

  o->info = logo->add_subcommand(
      "info", "List each picture of a logo file (or of a backup file's logo).");
  o->info->add_option("FILE", o->file, "the logo file (.klg) or backup file (.BAK)")->required();
  o->info->add_flag("--json", o->json, "print one JSON object");
  return logo;
}

int RunLogo(const LogoOptions& o, std::ostream& out, std::ostream& err) {
  if (o.make != nullptr && o.make->parsed()) {
    return Report(o, "make", o.image, o.output, out, err,
                  [&](std::ostream& to) { return Make(o, to); });
  }
  if (o.show != nullptr && o.show->parsed()) {
    return Report(o, "show", o.file, o.preview, out, err,
                  [&](std::ostream& to) { return Show(o, to); });
  }
  if (o.info != nullptr && o.info->parsed()) {
    nlohmann::ordered_json listed;
    return Report(
        o, "info", o.file, "", out, err, [&](std::ostream& to) { return Info(o, to, &listed); },
        &listed);
  }
  return kExitUsage;
}

}  // namespace kq::cli
