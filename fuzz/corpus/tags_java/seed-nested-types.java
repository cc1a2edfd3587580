package shapes;

import java.io.Serializable;

public final class Square implements Shape, Serializable {
    private final double side;
    private transient Runnable onChange = () -> {};
    private final Comparator cmp = new Comparator() {
        public int compare(Object a, Object b) { return 0; }
    };

    public Square(double side) {
        this.side = side;
    }

    public double side() { return side; }

    @Override
    public double area() {
        return side * side;
    }

    public Square scaled(double factor)
            throws IllegalArgumentException {
        if (factor <= 0) {
            throw new IllegalArgumentException("factor");
        }
        return new Square(side * factor);
    }

    @SafeVarargs
    @SuppressWarnings({"unchecked", "rawtypes"})
    public static <T> java.util.List<T> listOf(T... items) {
        return java.util.Arrays.asList(items);
    }

    protected abstract static class Builder<B extends Builder<B>> {
        abstract B self();

        protected native long handle();

        public B side(double s) { return self(); }

        static final class Concrete extends Builder<Concrete> {
            @Override Concrete self() { return this; }

            private interface Hook {
                void fire(Concrete c);
                int priority();
            }
        }
    }

    @FunctionalInterface
    public interface Visitor<R> {
        R visit(Square s);
    }

    @Retention(java.lang.annotation.RetentionPolicy.RUNTIME)
    @Target({java.lang.annotation.ElementType.METHOD, java.lang.annotation.ElementType.TYPE})
    public @interface Checked {
        String value() default "";
        int level() default 1;
    }
}
