#include "BezierInterpolator.h"
#include "LinearInterpolator.h"
#include "NewtonRaphson.h"
#include "PolynomialSolver.h"
#include "SRampInterpolator.h"
#include "SplineInterpolator.h"
#include "StepInterpolator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace KRV::Widgets::Plot;
using Points = std::vector<Point>;

namespace {

struct Sample {
    double x;
    double y;
};

void expectSamples(const Interpolator& f, const std::vector<Sample>& samples, double tol)
{
    for (const Sample& s : samples)
        EXPECT_NEAR(f(s.x), s.y, tol) << "at x = " << s.x;
}

void expectRange(const Interpolator& f, double lo, double hi)
{
    EXPECT_FALSE(f.range().empty());
    EXPECT_EQ(f.range().lo(), lo);
    EXPECT_EQ(f.range().hi(), hi);
}

double slope(const Interpolator& f, double x)
{
    const double h = 1e-6;
    return (f(x + h) - f(x - h)) / (2 * h);
}

} // namespace

// ---- base ----

TEST(InterpolatorBase, ParametersAndRange)
{
    InterpolatorParameters p;
    EXPECT_EQ(p.get("t", 7), 7);
    p.set("t", 1.5).set("u", 2);
    EXPECT_EQ(p.get("t", 7), 1.5);
    EXPECT_TRUE(p.has("u"));
    const InterpolatorParameters copy(p);
    EXPECT_EQ(copy.get("u", 0), 2);

    const InterpolatorPtr f = std::make_shared<SRampInterpolator>(Points{}, InterpolatorParameters("t", 3));
    EXPECT_EQ(f->parameters().get("t", 0), 3);
    expectRange(*f, 0, 0);
}

TEST(InterpolatorBase, RangeIsFirstAndLastPointInStoredOrder)
{
    const Points reversed{Point(5, 0), Point(1, 0)};
    const std::vector<InterpolatorPtr> all{
        std::make_shared<LinearInterpolator>(reversed), std::make_shared<StepInterpolator>(reversed),
        std::make_shared<SplineInterpolator>(reversed), std::make_shared<SRampInterpolator>(reversed),
        std::make_shared<CubicBezierInterpolator>(reversed)};
    for (const InterpolatorPtr& f : all)
        expectRange(*f, 5, 1);

    const Points none;
    for (const InterpolatorPtr& f :
         {InterpolatorPtr(std::make_shared<LinearInterpolator>(none)), InterpolatorPtr(std::make_shared<StepInterpolator>(none)),
          InterpolatorPtr(std::make_shared<SplineInterpolator>(none)), InterpolatorPtr(std::make_shared<BezierInterpolator>(none))})
        expectRange(*f, 0, 0);
}

TEST(InterpolatorBase, KeepsItsOwnCopyOfThePoints)
{
    Points pts{Point(0, 0), Point(10, 100)};
    const LinearInterpolator linear(pts);
    const StepInterpolator step(pts);
    const SplineInterpolator spline(pts);
    pts[1] = Point(10, -100);
    pts.push_back(Point(20, 0));
    EXPECT_EQ(linear(5), 50);
    EXPECT_EQ(step(5), 100);
    EXPECT_DOUBLE_EQ(spline(5), 50);
}

// ---- linear ----

TEST(LinearInterpolator, ValuesAndExtrapolation)
{
    const LinearInterpolator f({Point(0, 0), Point(10, 100)});
    expectSamples(f, {{5, 50}, {-5, -50}, {15, 150}, {0, 0}, {10, 100}}, 0);

    // An inner point's x falls into the segment that starts there.
    const LinearInterpolator g({Point(0, 0), Point(10, 100), Point(20, 0)});
    expectSamples(g, {{10, 100}, {15, 50}, {25, -50}, {-1, -10}}, 1e-12);
    EXPECT_EQ(g.findSegment(10), std::make_pair(std::size_t(1), std::size_t(2)));
    EXPECT_EQ(g.findSegment(-3), std::make_pair(std::size_t(0), std::size_t(1)));
    EXPECT_EQ(g.findSegment(20), std::make_pair(std::size_t(1), std::size_t(2)));
    EXPECT_EQ(g.findSegment(99), std::make_pair(std::size_t(1), std::size_t(2)));
}

TEST(LinearInterpolator, DegenerateInputsGiveZero)
{
    struct Case {
        const char* name;
        Points pts;
        double x;
        double y;
    };
    const Case cases[] = {
        {"none", {}, 3, 0},
        {"one point", {Point(4, 9)}, 4, 0},
        {"equal x", {Point(1, 5), Point(1, 7)}, 1, 0},
        {"equal x, elsewhere", {Point(1, 5), Point(1, 7)}, 3, 0},
        // The first point right of 1 is the last: segment (2, 3) from (1, 7).
        {"inner equal x", {Point(0, 0), Point(1, 5), Point(1, 7), Point(2, 9)}, 1, 7},
        {"inner equal x, left", {Point(0, 0), Point(1, 5), Point(1, 7), Point(2, 9)}, 0.5, 2.5},
    };
    for (const Case& c : cases) {
        const LinearInterpolator f(c.pts);
        EXPECT_EQ(f(c.x), c.y) << c.name;
    }
    EXPECT_FALSE(LinearInterpolator({Point(4, 9)}).findSegment(4));
}

// ---- step ----

TEST(StepInterpolator, TakesTheRightHandValue)
{
    const StepInterpolator f({Point(0, 1), Point(10, 2), Point(20, 3)});
    expectSamples(f, {{0, 1}, {5, 2}, {10, 2}, {15, 3}, {20, 3}, {25, 3}, {-5, 1}, {9.999, 2}, {10.001, 3}}, 0);

    const StepInterpolator one({Point(4, 9)});
    expectSamples(one, {{-100, 9}, {4, 9}, {100, 9}}, 0);
    EXPECT_EQ(StepInterpolator({})(1), 0);

    // Enough points that the search needs several halvings.
    Points many;
    for (int i = 0; i < 17; ++i)
        many.push_back(Point(i * 2, i * 10));
    const StepInterpolator g(many);
    expectSamples(g, {{-1, 0}, {0, 0}, {0.5, 10}, {13, 70}, {14, 70}, {31, 160}, {32, 160}, {40, 160}}, 0);
}

// ---- natural spline ----

TEST(Spline, PolynomialPiece)
{
    Spline s(2);
    EXPECT_EQ(s.degree(), 2);
    EXPECT_EQ(s.coeff, std::vector<double>({0, 0, 0}));
    s.x0 = 1;
    s.coeff = {1, 2, 3};
    EXPECT_EQ(s(3), 1 + 2 * 2 + 3 * 4);
    EXPECT_EQ(s.degree(4), 2);
    EXPECT_EQ(s.coeff, std::vector<double>({1, 2, 3, 0, 0}));
    EXPECT_EQ(s.compute(3), 17);
    EXPECT_EQ(s.degree(0), 4);
    EXPECT_EQ(s(100), 1);
}

TEST(SplineInterpolator, MatchesNaturalCubicSpline)
{
    // Reference: scipy.interpolate.CubicSpline(x, y, bc_type='natural'), which extrapolates the end cubics too.
    const SplineInterpolator f({Point(0, 1), Point(1, 3), Point(2.5, 2), Point(4, 5), Point(5, 4)});
    expectSamples(f,
                  {{-1, -0.9999999999999991},
                   {0, 1.0},
                   {0.5, 2.2963235294117648},
                   {1, 3.0},
                   {1.7, 2.5086152505446626},
                   {2.5, 2.0},
                   {3.2, 3.3685716775599137},
                   {4, 5.0},
                   {4.6, 4.687905882352942},
                   {5, 4.0},
                   {6.5, 4.106617647058824}},
                  1e-12);

    const double coeff[4][4] = {{1.0, 2.7901960784313724, 0.0, -0.7901960784313729},
                                {3.0, 0.4196078431372549, -2.3705882352941177, 1.09760348583878},
                                {2.0, 0.7166666666666666, 2.5686274509803924, -1.1420479302832245},
                                {5.0, 0.7137254901960784, -2.570588235294118, 0.8568627450980393}};
    ASSERT_EQ(f.splines.size(), 4u);
    const double knots[] = {0, 1, 2.5, 4, 5};
    for (std::size_t j = 0; j < 4; ++j) {
        const Spline& s = f.splines[j];
        EXPECT_EQ(s.degree(), 3);
        EXPECT_EQ(s.x0, knots[j]);
        EXPECT_EQ(s.x1, knots[j + 1]);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(s.coeff[k], coeff[j][k], 1e-12) << "piece " << j << " coefficient " << k;
    }
}

TEST(SplineInterpolator, ThreePointsNaturalEnds)
{
    const SplineInterpolator f({Point(0, 2), Point(1, 3), Point(2, 2)});
    // scipy natural spline values, x = 3 extrapolating the last cubic.
    expectSamples(f, {{0, 2}, {0.5, 2.6875}, {1, 3}, {1.5, 2.6875}, {2, 2}, {3, 1}}, 1e-12);

    ASSERT_EQ(f.splines.size(), 2u);
    // Second derivative: 2 c at x0 of the first piece, 2 c + 6 d h at x1 of the last.
    EXPECT_EQ(f.splines[0].coeff[2], 0);
    const Spline& last = f.splines[1];
    EXPECT_NEAR(2 * last.coeff[2] + 6 * last.coeff[3] * (last.x1 - last.x0), 0, 1e-12);

    // At the inner knot the left piece serves.
    const auto s = f.findSpline(1);
    ASSERT_TRUE(s);
    EXPECT_EQ(&s->get(), &f.splines[0]);
    EXPECT_EQ(&f.findSpline(-4)->get(), &f.splines[0]);
    EXPECT_EQ(&f.findSpline(9)->get(), &f.splines[1]);
}

TEST(SplineInterpolator, TooFewPointsGiveZero)
{
    for (const Points& pts : {Points{}, Points{Point(3, 7)}}) {
        const SplineInterpolator f(pts);
        EXPECT_TRUE(f.splines.empty());
        EXPECT_FALSE(f.findSpline(3));
        expectSamples(f, {{-1, 0}, {3, 0}, {10, 0}}, 0);
    }
}

TEST(SplineInterpolator, EqualXMakesAConstantPieceWithoutDivision)
{
    const SplineInterpolator f({Point(0, 0), Point(1, 1), Point(1, 2), Point(2, 0)});
    ASSERT_EQ(f.splines.size(), 3u);
    const Spline& flat = f.splines[1];
    EXPECT_EQ(flat.x0, 1);
    EXPECT_EQ(flat.x1, 1);
    EXPECT_EQ(flat.coeff[0], 1);
    EXPECT_EQ(flat.coeff[1], 0);
    EXPECT_EQ(flat.coeff[3], 0);
    for (const Spline& s : f.splines)
        for (double c : s.coeff)
            EXPECT_TRUE(std::isfinite(c));
    // The pieces beside the flat one still end in their points.
    EXPECT_NEAR(f(0), 0, 1e-12);
    EXPECT_NEAR(f(1), 1, 1e-12);
    EXPECT_NEAR(f.splines[2](1), 2, 1e-12);
    EXPECT_NEAR(f(2), 0, 1e-12);
    for (double x = -1; x <= 3; x += 0.25)
        EXPECT_TRUE(std::isfinite(f(x))) << x;
}

// ---- S-ramp ----

TEST(SRamp, DefaultBlendIsAThirdOfTheInterval)
{
    const SRampInterpolator f({Point(0, 0), Point(3, 3)});
    expectSamples(f, {{0, 0}, {1, 0.75}, {1.5, 1.5}, {2, 2.25}, {3, 3}}, 1e-12);
    EXPECT_NEAR(slope(f, 0), 0, 1e-6);
    EXPECT_NEAR(slope(f, 3), 0, 1e-6);
    EXPECT_NEAR(slope(f, 1.2), 1.5, 1e-6);
    EXPECT_NEAR(slope(f, 1.8), 1.5, 1e-6);
    ASSERT_TRUE(f.findSRamp(1));
    EXPECT_EQ(f.findSRamp(1)->get().t, 1);
}

TEST(SRamp, MatchesParabolaLineParabola)
{
    // Reference: y0 + m/(2t) u^2, then the line of slope m = dy / (T - t), then y1 - m/(2t) (T - u)^2.
    const SRampInterpolator a({Point(1, 2), Point(5, -2)}, InterpolatorParameters("t", 1));
    expectSamples(a,
                  {{0, 1.3333333333333335},
                   {1, 2.0},
                   {1.5, 1.8333333333333333},
                   {2, 1.3333333333333335},
                   {3, 0},
                   {4, -1.3333333333333335},
                   {4.5, -1.8333333333333333},
                   {5, -2.0},
                   {6, -1.3333333333333335}},
                  1e-12);

    // A parameter that is not positive falls back to T / 3 (here 2).
    for (double t : {0.0, -1.0}) {
        const SRampInterpolator b({Point(0, 1), Point(6, 4)}, InterpolatorParameters("t", t));
        expectSamples(b, {{0, 1.0}, {1, 1.1875}, {2, 1.75}, {3, 2.5}, {4, 3.25}, {5, 3.8125}, {6, 4.0},
                          {-1, 1.1875}, {7, 3.8125}},
                      1e-12);
    }
}

TEST(SRamp, BlendOfHalfTheIntervalOrMore)
{
    const SRamp half(Point(0, 0), Point(3, 3), InterpolatorParameters("t", 1.5));
    EXPECT_EQ(half.x1, half.x2);
    EXPECT_FALSE(std::isfinite(half.c));
    // The middle piece has no width: its undefined offset is never used.
    EXPECT_NEAR(half(1.5), 1.5, 1e-12);
    EXPECT_TRUE(std::isfinite(half(1.4)));

    // x1 = 2 lies beyond x2 = 1: the first parabola runs to x1, then the last one takes over with a jump.
    const SRamp wide(Point(0, 0), Point(3, 3), InterpolatorParameters("t", 2));
    EXPECT_EQ(wide.x1, 2);
    EXPECT_EQ(wide.x2, 1);
    const double before = wide(2 - 1e-9);
    const double after = wide(2);
    EXPECT_NEAR(before, wide.a * 4, 1e-6);
    EXPECT_NEAR(after, wide.f * 4 + wide.g * 2 + wide.h, 1e-12);
    EXPECT_GT(std::fabs(after - before), 0.1);
}

TEST(SRampInterpolator, RampChoice)
{
    const SRampInterpolator f({Point(0, 0), Point(3, 3), Point(6, 0)});
    // Between the second and third point, right of the last, left of the first.
    expectSamples(f, {{4.5, 1.5}, {4, 2.25}, {7, 0.75}, {-1, 0.75}, {3, 3}, {1.5, 1.5}}, 1e-12);
    ASSERT_TRUE(f.findSRamp(3));
    EXPECT_EQ(f.findSRamp(3)->get().p0.x(), 3);
    EXPECT_EQ(f.findSRamp(2.9)->get().p0.x(), 0);

    for (const Points& pts : {Points{}, Points{Point(1, 5)}}) {
        const SRampInterpolator g(pts);
        EXPECT_FALSE(g.findSRamp(1));
        expectSamples(g, {{0, 0}, {1, 0}, {2, 0}}, 0);
    }
}

// Fault built soundly: two points at one x made the ramp between them divide by zero, NaN at and beyond that x. A
// ramp of no length is a step.
TEST(SRamp, ZeroLengthIntervalIsAStep)
{
    const SRamp step(Point(2, 1), Point(2, 4), InterpolatorParameters("t", 1));
    expectSamples(SRampInterpolator({Point(2, 1), Point(2, 4)}), {{1.9, 1}, {2, 4}, {3, 4}}, 0);
    EXPECT_EQ(step(1.9), 1);
    EXPECT_EQ(step(2), 4);

    const struct {
        const char* what;
        Points points;
        std::vector<Sample> samples;
    } cases[] = {
        {"ending in a vertical step", {Point(0, 0), Point(3, 3), Point(3, 0)}, {{1.5, 1.5}, {3, 0}, {4, 0}}},
        {"starting with a vertical step", {Point(0, 5), Point(0, 0), Point(3, 3)}, {{-1, 5}, {0, 0}, {1.5, 1.5}}},
        {"an inner vertical step", {Point(0, 0), Point(3, 3), Point(3, 1), Point(6, 4)}, {{2.99, 3}, {3, 1}, {4.5, 2.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SRampInterpolator f(c.points);
        expectSamples(f, c.samples, 1e-3);
        for (double x = -1; x <= 7; x += 0.125)
            EXPECT_TRUE(std::isfinite(f(x))) << x;
    }
}

// ---- polynomial solvers ----

TEST(PolynomialSolver, RootsInTheirOrder)
{
    struct Case {
        double a, b, c, d;
        std::vector<double> roots;
    };
    // Cross-checked with numpy.roots.
    const Case cases[] = {
        {0, 0, 2, -4, {2}},
        {0, 1, 0, -4, {-2, 2}},
        {0, 1, -3, 2, {2, 1}},
        {1, -6, 11, -6, {1, 3, 2}},
        {2, -12, 22, -12, {1, 3, 2}},
        // One real root (Cardano).
        {1, 0, 0, -1, {1}},
        {2, -4, 2, -4, {2}},
        // R = 0 with Q < 0: the root at the inflection.
        {1, 0, 1, 0, {0}},
        {1, -3, 4, -2, {1}},
    };
    for (const Case& c : cases) {
        const std::vector<double> r = solve_poly(c.a, c.b, c.c, c.d);
        ASSERT_EQ(r.size(), c.roots.size()) << c.a << " " << c.b << " " << c.c << " " << c.d;
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_NEAR(r[i], c.roots[i], 1e-12) << "root " << i << " of " << c.a << " " << c.b << " " << c.c
                                                 << " " << c.d;
    }
}

// Fault built soundly: a leading coefficient negligible against the others sent the closed form astray ((1e-9, 1,
// -3, 2) gave -1.37 and 4.37). Below sqrt(epsilon) of the next coefficients it counts as 0.
TEST(PolynomialSolver, NegligibleLeadingCoefficientLowersTheDegree)
{
    const std::vector<double> q = solve_poly(1e-9, 1, -3, 2);
    ASSERT_EQ(q.size(), 2u);
    // The true roots near 1 and 2 (mpmath.polyroots), to the last digits.
    EXPECT_NEAR(q[0], 1.999999992000000032, 1e-14);
    EXPECT_NEAR(q[1], 1.000000001000000004, 1e-14);

    // The x(t) of a straight cubic segment over 0, 0.1, 0.2, 0.3 in rounding: A = -5.6e-17, B = 0.
    const std::vector<double> l = solve_poly(-5.551115123125783e-17, 0, 0.30000000000000004, -0.3);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NEAR(l[0], 1, 1e-15);
    const std::vector<double> b = solve_poly(0, 1e-12, 2, -4);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(b[0], 2 - 2e-12, 1e-15);

    // Not negligible: still a cubic, whose closed form alone is off by 1e-3 near 1 and 2 for these; the roots
    // come out to the last digits (mpmath.polyroots).
    const std::vector<double> r = solve_poly(1e-6, 1, -3, 2);
    ASSERT_EQ(r.size(), 3u);
    std::vector<double> sorted = r;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], -1000002.999993000081, 1e-8);
    EXPECT_NEAR(sorted[1], 1.000001000004000023, 1e-14);
    EXPECT_NEAR(sorted[2], 1.999992000031999744, 1e-14);
    const std::vector<double> n = solve_poly(-1e-7, 1, -3, 2);
    ASSERT_EQ(n.size(), 3u);
    for (double t : n)
        EXPECT_NEAR(((-1e-7 * t + 1) * t - 3) * t + 2, 0, 1e-9 * std::max(1.0, 1e-7 * std::fabs(t * t * t))) << t;
    // A large constant term means large roots, which the leading term shapes.
    const std::vector<double> big = solve_poly(1e-9, 0, 0, -1);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_NEAR(big[0], 1000, 1e-9);
}

TEST(PolynomialSolver, NegativeDiscriminantGivesNaN)
{
    const std::vector<double> r = solve_quadratic(1, 0, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_TRUE(std::isnan(r[1]));
    EXPECT_EQ(solve_linear(4, -2), std::vector<double>{0.5});
}

TEST(PolynomialSolver, Signs)
{
    struct Case {
        double v;
        int s;
    };
    const Case cases[] = {{3.5, 1}, {-0.1, -1}, {0.0, 0}, {-0.0, 0}, {1e-300, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(sgn(c.v), c.s) << c.v;
        EXPECT_EQ(fsgn(c.v), static_cast<double>(c.s)) << c.v;
    }
}

// ---- cubic Bezier ----

TEST(CubicBezier, StraightXCurve)
{
    const Points pts{Point(0, 0), Point(1, 1), Point(2, 1), Point(3, 0)};
    const CubicBezier b(pts.data(), InterpolatorParameters());
    EXPECT_EQ(b.A, 0);
    EXPECT_EQ(b.B, 0);
    EXPECT_EQ(b.C, 3);
    EXPECT_EQ(b.D, 0);
    EXPECT_EQ(b.dx, 3);
    ASSERT_TRUE(b.compute(1.5));
    EXPECT_DOUBLE_EQ(*b.compute(1.5), 0.75);
    EXPECT_FALSE(b.compute(4));
    EXPECT_EQ(b(4), -1);

    const CubicBezierInterpolator f(pts);
    EXPECT_DOUBLE_EQ(f(1.5), 0.75);
    EXPECT_EQ(f(4), -1);
    EXPECT_EQ(f(-0.5), -1);
}

TEST(CubicBezier, MatchesBernsteinForm)
{
    // Reference: numpy Bernstein evaluation, t for x by scipy.optimize.brentq.
    const CubicBezierInterpolator f({Point(0, 0), Point(0.5, 2), Point(2.5, -1), Point(3, 1)});
    expectSamples(f, {{0.3, 0.5825072380766109}, {1.5, 0.5}, {2.9, 0.7039218702379755}, {0, 0}, {3, 1}}, 1e-9);
}

TEST(CubicBezier, EndPointsOfACurvedSegmentDespiteRounding)
{
    // At x = x0 the cubic's root comes out as -1.1e-16: taken strictly, the curve's first sample would be -1.
    const Points pts{Point(0, 0), Point(0.5, 2), Point(2.5, -1), Point(3, 1)};
    const CubicBezier b(pts.data(), InterpolatorParameters());
    ASSERT_TRUE(b.compute(0));
    EXPECT_EQ(*b.compute(0), 0);
    ASSERT_TRUE(b.compute(3));
    EXPECT_NEAR(*b.compute(3), 1, 1e-12);
    // Really outside stays without a value.
    EXPECT_FALSE(b.compute(-0.01));
    EXPECT_FALSE(b.compute(3.01));
}

// Fault built soundly: for evenly spaced decimal x the end parameters fell just outside [0, 1], and the curve started
// and ended at -1. A segment's end points evaluate to its first and last control points exactly.
TEST(CubicBezier, EndPointsAreTheControlPointsExactly)
{
    const struct {
        const char* what;
        Points points;
    } cases[] = {
        {"evenly spaced decimal x", {Point(0, 0), Point(0.1, 0.2), Point(0.2, 0.3), Point(0.3, 0.5)}},
        {"evenly spaced time stamps", {Point(1.7e9, 3), Point(1.7e9 + 0.1, 1), Point(1.7e9 + 0.2, 2), Point(1.7e9 + 0.3, 7)}},
        {"curved", {Point(0, 0), Point(0.5, 2), Point(2.5, -1), Point(3, 1)}},
        {"thirds", {Point(1.0 / 3, -2), Point(2.0 / 3, 4), Point(1, 4), Point(4.0 / 3, 0.1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CubicBezier b(c.points.data(), InterpolatorParameters());
        ASSERT_TRUE(b.compute(c.points[0].x()));
        EXPECT_EQ(*b.compute(c.points[0].x()), c.points[0].y());
        ASSERT_TRUE(b.compute(c.points[3].x()));
        EXPECT_EQ(*b.compute(c.points[3].x()), c.points[3].y());
        // Inside, every x has a value between the lowest and highest control point.
        const CubicBezierInterpolator f(c.points);
        const double lo = c.points[0].x();
        const double hi = c.points[3].x();
        for (int i = 0; i <= 100; ++i) {
            const double y = f(lo + (hi - lo) * i / 100);
            EXPECT_GE(y, -2.0) << i;
            EXPECT_LE(y, 7.0) << i;
        }
    }
    // Straight in x: y at the middle is the Bernstein value at t = 0.5.
    const CubicBezierInterpolator f({Point(0, 0), Point(0.1, 0.2), Point(0.2, 0.3), Point(0.3, 0.5)});
    EXPECT_NEAR(f(0.15), 0.25, 1e-12);
}

// Points beyond the last whole segment are not used: the range ends with the last segment, so that no sample is
// taken where the curve has no value.
TEST(CubicBezierInterpolator, RangeEndsWithTheLastSegment)
{
    const Points seven{Point(0, 0), Point(1, 2), Point(2, -1), Point(3, 1), Point(4, 3), Point(5, 0), Point(6, 2)};
    const struct {
        std::size_t n;
        double hi;
    } cases[] = {{3, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 6}};
    for (const auto& c : cases) {
        const CubicBezierInterpolator f(Points(seven.begin(), seven.begin() + c.n));
        expectRange(f, 0, c.hi);
    }
}

TEST(CubicBezierInterpolator, SegmentsTakeFourPointsSharingTheJoins)
{
    EXPECT_EQ(CubicBezierInterpolator({Point(0, 0), Point(1, 5), Point(2, 0)})(1), 0);

    const Points seven{Point(0, 0), Point(1, 2), Point(2, -1), Point(3, 1), Point(4, 3), Point(5, 0), Point(6, 2)};
    const CubicBezierInterpolator f(seven);
    expectSamples(f, {{1.5, 0.5}, {3, 1}, {4.5, 1.5}, {5.5, 1.3703703703703705}, {6, 2}}, 1e-9);
    EXPECT_EQ(f.findBezier(4.5)->get().p[0], Point(3, 1));
    EXPECT_EQ(f.findBezier(3)->get().p[0], Point(3, 1));
    EXPECT_EQ(f.findBezier(2.5)->get().p[0], Point(0, 0));

    // Five or six points: only the first four are used; beyond them the one segment has no value.
    for (std::size_t n : {5u, 6u}) {
        const CubicBezierInterpolator g(Points(seven.begin(), seven.begin() + n));
        EXPECT_NEAR(g(1.5), 0.5, 1e-9) << n;
        EXPECT_EQ(g(4.5), -1) << n;
        EXPECT_EQ(&g.findBezier(4.5)->get(), &g.findBezier(0)->get());
    }
}

TEST(CubicBezierInterpolator, ReversedSegmentIsStillSolved)
{
    // Control points dragged past each other (dx < 0): x(t) = 3 - 3t is solved like any other.
    const CubicBezierInterpolator f({Point(3, 0), Point(2, 1), Point(1, 1), Point(0, 0)});
    ASSERT_TRUE(f.findBezier(1.5));
    EXPECT_EQ(f.findBezier(1.5)->get().dx, -3);
    EXPECT_DOUBLE_EQ(f(1.5), 0.75);
    EXPECT_DOUBLE_EQ(f(1), 2.0 / 3);
    EXPECT_EQ(f(5), -1);
}

TEST(CubicBezierInterpolator, AllControlPointsAtOneX)
{
    // x(t) is constant: the degenerate linear solve yields no t in [0, 1].
    const CubicBezierInterpolator f({Point(2, 0), Point(2, 1), Point(2, 2), Point(2, 3)});
    EXPECT_EQ(f(2), -1);
    EXPECT_EQ(f(3), -1);
}

// ---- single Bezier ----

TEST(Bezier, DeCasteljauMatchesBernstein)
{
    const Bezier b({Point(0, 0), Point(1, 3), Point(3, -1), Point(4, 2), Point(6, 1)});
    struct Case {
        double t, x, y;
    };
    const Case cases[] = {{0, 0, 0},
                          {0.25, 1.265625, 1.15234375},
                          {0.5, 2.75, 0.9375},
                          {0.8, 4.5824, 1.1520000000000001},
                          {1, 6, 1}};
    for (const Case& c : cases) {
        EXPECT_NEAR(b.value_x(c.t), c.x, 1e-12) << c.t;
        EXPECT_NEAR(b.value_y(c.t), c.y, 1e-12) << c.t;
        EXPECT_NEAR(b.evaluate(c.t).uw(), 1, 1e-15);
    }
    // Forward difference, and backward near t = 1.
    EXPECT_NEAR(b.derivative_x(0.5), 6.000003999999981, 1e-9);
    EXPECT_NEAR(b.derivative_y(0.5), -0.45442499999999164, 1e-9);
    EXPECT_NEAR(b.derivative_x(0.995), 7.882579999999972, 1e-9);

    EXPECT_EQ(Bezier({Point(4, 9)}).evaluate(0.3), Point(4, 9));
}

TEST(BezierInterpolator, MatchesBernsteinForm)
{
    // Reference: y of the Bernstein form at the t where x(t) = x (scipy brentq); the search stops 1e-6 from x.
    const BezierInterpolator f({Point(0, 0), Point(1, 3), Point(3, -1), Point(4, 2), Point(6, 1)});
    testing::internal::CaptureStdout();
    expectSamples(f, {{0.5, 0.8803273954447484}, {2, 1.0526781325231285}, {3.3, 0.9323167849203035},
                      {5.5, 1.1708557410448053}},
                  1e-5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectRange(f, 0, 6);
}

TEST(BezierInterpolator, ParabolaExample)
{
    const BezierInterpolator f({Point(0, 0), Point(1, 2), Point(2, 0)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(f(1), 1);
    EXPECT_NEAR(f(0), 0, 1e-6);
    EXPECT_NEAR(f(2), 0, 1e-6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectRange(f, 0, 2);

    testing::internal::CaptureStdout();
    EXPECT_EQ(f(5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: no t found for x 5\nBezierInterpolator::compute(5) = --\n");
}

TEST(BezierInterpolator, RangeTakesInTheBulge)
{
    // x(t) = 8 t^2 - 6 t dips to -1.125 at t = 0.375; the 0.01 samples reach -1.1248.
    const BezierInterpolator f({Point(0, 0), Point(-3, 1), Point(2, 0)});
    EXPECT_NEAR(f.range().lo(), -1.1248, 1e-12);
    EXPECT_EQ(f.range().hi(), 2);
}

TEST(BezierInterpolator, FewPoints)
{
    // Without points there is no curve: 0, quietly, like the other interpolators.
    const BezierInterpolator none(Points{});
    testing::internal::CaptureStdout();
    EXPECT_EQ(none(0), 0);
    EXPECT_EQ(none(3), 0);
    EXPECT_FALSE(Bezier(Points{}).compute(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const BezierInterpolator one({Point(4, 9)});
    expectRange(one, 4, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(one(4), 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(one(5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: no t found for x 5\nBezierInterpolator::compute(5) = --\n");
}

// ---- Newton-Raphson ----

namespace {

// Records where it is evaluated; value x up to a knee, flat beyond it.
struct Probe {
    double knee = 1e9;
    double slopeValue = 1;
    mutable std::vector<double> visited;

    double value(double x) const
    {
        visited.push_back(x);
        return x < knee ? x : knee;
    }
    double derivative(double x) const { return x < knee ? slopeValue : 0.0; }
};

using ProbeSolver = NewtonRaphson<Probe, &Probe::value, &Probe::derivative>;

struct Cube {
    double value(double x) const { return x * x * x; }
    double derivative(double x) const { return 3 * x * x; }
};

} // namespace

TEST(NewtonRaphson, ConvergesWithinTolerance)
{
    const Cube cube;
    NewtonRaphson<Cube, &Cube::value, &Cube::derivative> solver(cube);
    solver.setXRange(0, 1);
    const auto x = solver.solve(0.125, 0.9);
    ASSERT_TRUE(x);
    EXPECT_LT(std::fabs(*x * *x * *x - 0.125), 0.000001);

    solver.setMaxIterations(1);
    EXPECT_FALSE(solver.solve(0.125, 0.9));
    solver.setMaxIterations(150);
    solver.setTolerance(0.5);
    EXPECT_EQ(solver.solve(0.125, 0.6), 0.6);
}

TEST(NewtonRaphson, FlatStretchWalksTowardsABound)
{
    struct Case {
        const char* name;
        double knee;
        bool bounded;
        double target;
        double start;
        std::vector<double> visited;
    };
    const Case cases[] = {
        // From the start value (equal to the last accepted one) towards the lower bound first.
        {"flat from the start", -1, true, 1, 0.5, {0.5, 0.25, 0.125, 0.0625}},
        // After a step upwards, halfway to the upper bound; the accepted value stays 0.5.
        {"flat after a step up", 0.6, true, 0.9, 0.5, {0.5, 0.9, 0.95, 0.975}},
        // Without bounds the last move is repeated, measured from the accepted value.
        {"flat, unbounded", 0.6, false, 0.9, 0.5, {0.5, 0.9, 1.3, 2.1}},
        // A step beyond the bound is halved back towards the accepted value.
        {"step past the bound", 1e9, true, 3, 0.5, {0.5, 0.8125, 0.94921875}},
    };
    for (const Case& c : cases) {
        Probe probe;
        probe.knee = c.knee;
        ProbeSolver solver(probe);
        if (c.bounded)
            solver.setXRange(0, 1);
        solver.setMaxIterations(static_cast<unsigned>(c.visited.size()));
        EXPECT_FALSE(solver.solve(c.target, c.start)) << c.name;
        ASSERT_EQ(probe.visited.size(), c.visited.size()) << c.name;
        for (std::size_t i = 0; i < c.visited.size(); ++i)
            EXPECT_DOUBLE_EQ(probe.visited[i], c.visited[i]) << c.name << ", evaluation " << i;
    }
}

TEST(NewtonRaphson, BoundForcingAlwaysEnds)
{
    // Halving back from above 0.3 stalls one rounding step beside it (0.3 has an odd last bit),
    // and an overflowing step stays infinite: both go back to the accepted value.
    struct Case {
        const char* name;
        double xmax;
        double slopeValue;
        double target;
        double start;
        double lastVisited;
    };
    const Case cases[] = {
        {"stalled beside the bound", 0.3, 1, 0.5, 0.3, 0.3},
        {"infinite step", 1, 1e-5, 1e304, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        Probe probe;
        probe.slopeValue = c.slopeValue;
        ProbeSolver solver(probe);
        solver.setXRange(0, c.xmax);
        solver.setMaxIterations(20);
        EXPECT_FALSE(solver.solve(c.target, c.start)) << c.name;
        ASSERT_EQ(probe.visited.size(), 20u) << c.name;
        EXPECT_EQ(probe.visited.back(), c.lastVisited) << c.name;
    }
}
