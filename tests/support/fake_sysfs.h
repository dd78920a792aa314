// A fake sysfs tree in a temporary folder, laid out as the kernel lays out serial ports:
//   <root>/devices/pci0000:00/0000:00:14.0/usb1/1-<n>/            USB device: idVendor, product
//   <root>/devices/.../1-<n>/1-<n>:1.0/                             interface: bInterfaceNumber,
//                                                                   driver -> bus/usb/drivers/<d>
//   <root>/devices/.../1-<n>:1.0/ttyUSB<k>/                         usb-serial port (driver link)
//   <root>/devices/platform/serial8250/tty/ttyS<k>                  8250 line (type attribute)
//   <root>/class/tty/<name>/device -> the port's device directory
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace kivalo::testing {

class FakeSysfs {
public:
    FakeSysfs() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "kivalo-sysfs-XXXXXX").string();
        root_ = mkdtemp(templ.data());
        std::filesystem::create_directories(root_ / "class" / "tty");
    }
    ~FakeSysfs() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string Root() const { return root_.string(); }

    // A USB-serial converter (ttyUSB<k>) bound to `driver`; product "" = no product file.
    void AddUsbSerial(const std::string& name, const std::string& driver,
                      const std::string& product) {
        auto usb = UsbDevice(product);
        auto intf = Interface(usb, driver);
        auto port = intf / name;
        std::filesystem::create_directories(port);
        Link(port / "driver", Driver("usb-serial", driver));
        ClassEntry(name, port);
    }
    // A CDC-ACM device (ttyACM<k>): the tty's device is the interface bound to cdc_acm.
    void AddAcm(const std::string& name, const std::string& product) {
        auto usb = UsbDevice(product);
        auto intf = Interface(usb, "cdc_acm");
        ClassEntry(name, intf);
    }
    // A ttyS line of the 8250 driver with its UART type (0 = no UART).
    void AddPlatformSerial(const std::string& name, const std::string& type) {
        auto dev = root_ / "devices" / "platform" / "serial8250";
        std::filesystem::create_directories(dev);
        Link(dev / "driver", Driver("platform", "serial8250"));
        ClassEntry(name, dev);
        Write(root_ / "class" / "tty" / name / "type", type);
    }
    // A terminal without a device link (tty0, console, ptmx).
    void AddVirtual(const std::string& name) {
        std::filesystem::create_directories(root_ / "class" / "tty" / name);
    }

private:
    std::filesystem::path UsbDevice(const std::string& product) {
        ++usbCount_;
        auto dir = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" /
                   ("1-" + std::to_string(usbCount_));
        std::filesystem::create_directories(dir);
        Write(dir / "idVendor", "0403");
        if (!product.empty()) {
            Write(dir / "product", product);
        }
        return dir;
    }
    std::filesystem::path Interface(const std::filesystem::path& usb, const std::string& driver) {
        auto dir = usb / (usb.filename().string() + ":1.0");
        std::filesystem::create_directories(dir);
        Write(dir / "bInterfaceNumber", "00");
        Link(dir / "driver", Driver("usb", driver));
        return dir;
    }
    std::filesystem::path Driver(const std::string& bus, const std::string& driver) {
        auto dir = root_ / "bus" / bus / "drivers" / driver;
        std::filesystem::create_directories(dir);
        return dir;
    }
    void ClassEntry(const std::string& name, const std::filesystem::path& device) {
        auto dir = root_ / "class" / "tty" / name;
        std::filesystem::create_directories(dir);
        Link(dir / "device", device);
    }
    static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
        if (!std::filesystem::is_symlink(link)) {
            std::filesystem::create_directory_symlink(target, link);
        }
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text << "\n";
    }

    std::filesystem::path root_;
    int usbCount_ = 0;
};

} // namespace kivalo::testing
