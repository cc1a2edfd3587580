package shapes;

public record Point(double x, double y) {
    public static Point origin() { return new Point(0, 0); }

    public Point plus(Point o) { return new Point(x + o.x, y + o.y); }

    public enum Axis { X, Y }
}

final class Util {
    private Util() {}

    static double clamp(double v, double lo, double hi) {
        return Math.max(lo, Math.min(hi, v));
    }

    static int[] range(int n) {
        int[] r = new int[n];
        for (int i = 0; i < n; i++) r[i] = i;
        return r;
    }

    static String text() {
        return """
            class NotAClass {
                void notAMethod() {}
            }
            """;
    }

    static void after() {}
}
