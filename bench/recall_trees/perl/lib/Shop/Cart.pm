package Shop::Cart;
use strict;
use warnings;
use feature qw(signatures say);
no warnings qw(experimental::signatures);

our $VERSION = '2.01';

my %DEFAULTS = (currency => 'EUR', tax => 0.2, s => 1, y => 2);

sub new ($class, %args) {
    my $self = bless { %DEFAULTS, %args, items => [] }, $class;
    return $self;
}

sub add ($self, $sku, $qty = 1) {
    push @{ $self->{items} }, { sku => $sku, qty => $qty };
    return $self;
}

sub total {
    my ($self) = @_;
    my $sum = 0;
    $sum += $_->{qty} * price($_->{sku}) for @{ $self->{items} };
    return $sum * (1 + $self->{tax});
}

sub price($) {
    my $sku = shift;
    return $sku =~ m{^A}x ? 10 : 20;
}

sub skus {
    my $self = shift;
    my @skus = map { $_->{sku} } @{ $self->{items} };
    my @words = split ' ', "a b c";
    my @parts = split /,/, join ',', @skus;
    return grep { !/^#/ } @parts;
}

sub normalise {
    my ($self, $text) = @_;
    $text =~ s{\s+}{ }g;
    $text =~ tr/a-z/A-Z/;
    $text =~ s/^\s+|\s+$//g;
    (my $copy = $text) =~ s!/!-!g;
    return $copy // '';
}

sub report {
    my $self = shift;
    my $out = sprintf <<"END", $self->total;
Total: %.2f
sub not_a_sub {
END
    $out .= <<~'TAIL';
        -- end of report }
        TAIL
    return $out;
}

sub pattern {
    my $re = qr/
        ^ (\w+)   # a word {
        \s* = \s* # an equals sign
        (.*) $    # the rest
    /x;
    return $re;
}

{
    package Shop::Cart::Line;

    sub new { my ($class, %a) = @_; return bless {%a}, $class }
    sub amount { $_[0]{qty} * $_[0]{price} }
}

BEGIN {
    *alias = \&total;
    sub generated_in_begin { 1 }
}

package Shop::Cart::Empty {
    sub total { 0 }
}

sub Shop::Cart::Ext::helper { 42 }

sub with_proto($;$) { return @_ }
sub with_attr : lvalue { my $x }

sub after_quotes {
    my @list = qw(a b { c);
    my $q = q{it's};
    my $qq = qq[$q "quoted"];
    return "done";
}

1;

__END__

=head1 NAME

Shop::Cart - a cart

=cut

sub after_end { }
