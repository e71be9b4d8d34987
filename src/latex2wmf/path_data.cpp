/*
 * Turns SVG path text into move, line, quadratic, cubic and close segments in absolute
 * coordinates. run() settles which command is in force, and segment() reads its arguments and
 * emits the result. The pen, the subpath start and the last control point carry over from one
 * command to the next, so commands must be handled in order. Parsing stops at the first syntax
 * error and returns what was built until then, without reporting the error. Elliptical arcs are
 * converted to cubics, or to a straight line where the radii are degenerate.
 */
#include "dorvel/latex2wmf/path_data.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "text_scan.hpp"

namespace dorvel::wmf {
namespace {

Point pt(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// Good for one run() per object, since that moves the result out. Positions are kept as doubles
// and narrowed to float on output, so long chains of relative commands do not add up float
// rounding.
class PathParser {
public:
    explicit PathParser(std::string_view d) : scan_(d) {}

    PathData run() {
        char command = 0;
        bool first = true;
        for (;;) {
            scan_.skip_separators();
            if (scan_.at_end()) break;
            char c = scan_.peek();
            if (is_command(c)) {
                scan_.advance();
                // Stays in force for the following rounds, so "L 1 2 3 4" draws two lines.
                command = c;
            } else if (command == 0 || command == 'Z' || command == 'z' || !starts_number(c)) {
                // A close takes no arguments, so repeating it in front of a number would never
                // advance the scan.
                break;  // numbers without a command, or garbage
            } else if (command == 'M') {
                command = 'L';  // pairs after a move are implicit lines
            } else if (command == 'm') {
                command = 'l';
            }
            // A path must begin with a move; otherwise the result is empty.
            if (first && command != 'M' && command != 'm') break;
            first = false;
            if (!segment(command)) break;
        }
        return std::move(out_);
    }

private:
    static bool is_command(char c) {
        switch (c) {
            case 'M':
            case 'm':
            case 'Z':
            case 'z':
            case 'L':
            case 'l':
            case 'H':
            case 'h':
            case 'V':
            case 'v':
            case 'C':
            case 'c':
            case 'S':
            case 's':
            case 'Q':
            case 'q':
            case 'T':
            case 't':
            case 'A':
            case 'a': return true;
            default: return false;
        }
    }
    static bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }

    std::optional<double> num() {
        scan_.skip_separators();
        return scan_.number();
    }
    // Reads exactly one character, because arc flags may be written without separators: "015" is
    // flag 0, flag 1 and then the number 5.
    std::optional<bool> flag() {
        scan_.skip_separators();
        if (scan_.at_end()) return std::nullopt;
        char c = scan_.peek();
        if (c != '0' && c != '1') return std::nullopt;
        scan_.advance();
        return c == '1';
    }

    // Parses the arguments of one command and emits its segment; false on
    // a syntax error.
    bool segment(char command) {
        // A drawing command right after a close starts a new subpath at the
        // closed one's start point.
        if (last_ == 'Z' && command != 'M' && command != 'm' && command != 'Z' && command != 'z')
            out_.push_back(PathSegment::move_to(pt(start_x_, start_y_)));
        // In ASCII the lower-case letters, which mark relative commands, come after all upper-case
        // ones.
        const bool rel = command >= 'a';
        // Fixed before any argument is read, so all points of one relative curve count from its
        // start, not from each other.
        const double ox = rel ? x_ : 0, oy = rel ? y_ : 0;
        switch (command) {
            case 'M':
            case 'm': {
                auto a = num(), b = num();
                if (!a || !b) return false;
                // The pen starts at 0,0, so a leading "m" acts like "M". The subpath start is set
                // as well, for a later close to return to.
                x_ = start_x_ = ox + *a;
                y_ = start_y_ = oy + *b;
                out_.push_back(PathSegment::move_to(pt(x_, y_)));
                last_ = 'M';
                return true;
            }
            case 'Z':
            case 'z':
                out_.push_back(PathSegment::close());
                // Relative commands after a close count from the subpath's start point.
                x_ = start_x_;
                y_ = start_y_;
                last_ = 'Z';
                return true;
            case 'L':
            case 'l': {
                auto a = num(), b = num();
                if (!a || !b) return false;
                return line(ox + *a, oy + *b);
            }
            case 'H':
            case 'h': {
                auto a = num();
                if (!a) return false;
                return line(ox + *a, y_);
            }
            case 'V':
            case 'v': {
                auto a = num();
                if (!a) return false;
                return line(x_, oy + *a);
            }
            case 'C':
            case 'c': {
                auto x1 = num(), y1 = num(), x2 = num(), y2 = num(), x = num(), y = num();
                if (!x1 || !y1 || !x2 || !y2 || !x || !y) return false;
                return cubic(ox + *x1, oy + *y1, ox + *x2, oy + *y2, ox + *x, oy + *y);
            }
            case 'S':
            case 's': {
                auto x2 = num(), y2 = num(), x = num(), y = num();
                if (!x2 || !y2 || !x || !y) return false;
                double x1 = x_, y1 = y_;
                // A smooth cubic mirrors the previous second control point about the pen: pen 10
                // and control 7 give 13. After anything but a cubic, the control point is the pen
                // itself.
                if (last_ == 'C') {
                    x1 = 2 * x_ - ctrl_x_;
                    y1 = 2 * y_ - ctrl_y_;
                }
                return cubic(x1, y1, ox + *x2, oy + *y2, ox + *x, oy + *y);
            }
            case 'Q':
            case 'q': {
                auto x1 = num(), y1 = num(), x = num(), y = num();
                if (!x1 || !y1 || !x || !y) return false;
                return quad(ox + *x1, oy + *y1, ox + *x, oy + *y);
            }
            case 'T':
            case 't': {
                auto x = num(), y = num();
                if (!x || !y) return false;
                double x1 = x_, y1 = y_;
                // The same mirroring for quadratics. quad() stores the mirrored point, so a chain
                // of T commands keeps reflecting from it.
                if (last_ == 'Q') {
                    x1 = 2 * x_ - ctrl_x_;
                    y1 = 2 * y_ - ctrl_y_;
                }
                return quad(x1, y1, ox + *x, oy + *y);
            }
            case 'A':
            case 'a': {
                auto rx = num(), ry = num(), rot = num();
                if (!rx || !ry || !rot) return false;
                auto large = flag();
                if (!large) return false;
                auto sweep = flag();
                if (!sweep) return false;
                auto x = num(), y = num();
                if (!x || !y) return false;
                append_svg_arc(out_, {.from_x = x_,
                                      .from_y = y_,
                                      .rx = *rx,
                                      .ry = *ry,
                                      .x_axis_rotation_deg = *rot,
                                      .large_arc = *large,
                                      .sweep = *sweep,
                                      .to_x = ox + *x,
                                      .to_y = oy + *y});
                // The pen moves to the stated end point even when the arc emitted nothing.
                x_ = ox + *x;
                y_ = oy + *y;
                last_ = 'A';
                return true;
            }
            default: return false;
        }
    }

    bool line(double x, double y) {
        out_.push_back(PathSegment::line_to(pt(x, y)));
        x_ = x;
        y_ = y;
        last_ = 'L';
        return true;
    }
    bool cubic(double x1, double y1, double x2, double y2, double x, double y) {
        out_.push_back(PathSegment::cubic_to(pt(x1, y1), pt(x2, y2), pt(x, y)));
        ctrl_x_ = x2;
        ctrl_y_ = y2;
        x_ = x;
        y_ = y;
        last_ = 'C';
        return true;
    }
    bool quad(double x1, double y1, double x, double y) {
        out_.push_back(PathSegment::quad_to(pt(x1, y1), pt(x, y)));
        ctrl_x_ = x1;
        ctrl_y_ = y1;
        x_ = x;
        y_ = y;
        last_ = 'Q';
        return true;
    }

    TextScanner scan_;
    PathData out_;
    // The control point is shared by cubics and quadratics and has meaning only while last_ is 'C'
    // or 'Q'.
    double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0, ctrl_x_ = 0, ctrl_y_ = 0;
    char last_ = 0;  // the kind of the previous segment, for S and T
};

}  // namespace

PathData parse_path_data(std::string_view d) { return PathParser(d).run(); }

// Appends an arc to a path already standing at its start point; no move is emitted.
void append_svg_arc(PathData& out, const SvgArc& arc) {
    const double x1 = arc.from_x, y1 = arc.from_y, x2 = arc.to_x, y2 = arc.to_y;
    const double rotation_deg = arc.x_axis_rotation_deg;
    const bool large_arc = arc.large_arc, sweep = arc.sweep;
    double rx = arc.rx, ry = arc.ry;
    // Coinciding end points leave the ellipse undetermined, so the arc is dropped.
    if (x1 == x2 && y1 == y2) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry)) {
        out.push_back(PathSegment::line_to(pt(x2, y2)));
        return;
    }
    // Endpoint to centre parameterisation (SVG 1.1, implementation notes F.6.5).
    const double phi = std::fmod(rotation_deg, 360.0) * std::numbers::pi / 180.0;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    const double x1p = cos_phi * dx + sin_phi * dy;
    const double y1p = -sin_phi * dx + cos_phi * dy;
    // Radii too small to reach the end point grow just enough (F.6.6).
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    // With both radii 5 and end points 20 apart, lambda is 100 / 25 = 4, so the radii double to
    // 10, half the distance.
    if (lambda > 1) {
        const double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
    const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // After the radii have grown, the numerator is zero in theory and can round to just below it;
    // the clamp keeps the root real.
    double coef = (den == 0) ? 0 : std::sqrt(std::max(0.0, num / den));
    // Two ellipses of this shape pass through both points, and the flags choose the centre. From
    // 0,0 to 10,10 with radius 10, sweep alone puts it at 0,10 and both flags clear at 10,0.
    if (large_arc == sweep) coef = -coef;
    const double cxp = coef * (rx * y1p / ry);
    const double cyp = coef * -(ry * x1p / rx);
    const double cx = cos_phi * cxp - sin_phi * cyp + (x1 + x2) / 2;
    const double cy = sin_phi * cxp + cos_phi * cyp + (y1 + y2) / 2;

    // The signed angle from u to v, between minus and plus pi.
    auto angle = [](double ux, double uy, double vx, double vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    };
    // The start and end as seen from the centre, scaled onto the unit circle.
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const double theta1 = angle(1, 0, ux, uy);
    double delta = angle(ux, uy, vx, vy);
    // The direction must follow the sweep flag: with sweep set, a turn of -90 degrees becomes 270.
    if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
    if (sweep && delta < 0) delta += 2 * std::numbers::pi;
    // Also keeps a non-finite turn from reaching the integer conversion below, which would be
    // undefined.
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(delta)) {
        out.push_back(PathSegment::line_to(pt(x2, y2)));
        return;
    }

    // At most a quarter turn per cubic keeps the error far below a twip.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
    const double step = delta / pieces;
    // The handle length for a unit circle, about 0.5523 for a quarter turn. It takes the sign of
    // the step, so the handles also point the right way on backward arcs.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    auto map = [&](double ex, double ey) {
        // A point of the unit circle mapped onto the rotated ellipse.
        return pt(cx + rx * ex * cos_phi - ry * ey * sin_phi, cy + rx * ex * sin_phi + ry * ey * cos_phi);
    };
    double t = theta1;
    for (int i = 0; i < pieces; ++i) {
        const double c0 = std::cos(t), s0 = std::sin(t);
        const double t1 = t + step;
        const double c1 = std::cos(t1), s1 = std::sin(t1);
        // The last piece ends on the given point itself, so rounding leaves no gap before the next
        // segment.
        Point end = (i + 1 == pieces) ? pt(x2, y2) : map(c1, s1);
        // The control points lie on the tangents at both ends, which makes neighbouring pieces
        // join smoothly.
        out.push_back(PathSegment::cubic_to(map(c0 - k * s0, s0 + k * c0), map(c1 + k * s1, s1 - k * c1), end));
        t = t1;
    }
}

}  // namespace dorvel::wmf
