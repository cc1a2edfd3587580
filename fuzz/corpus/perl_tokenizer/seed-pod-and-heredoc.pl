#!/usr/bin/perl
use strict;
use lib 'lib';
use Shop::Cart;

=pod

sub in_pod { }

=cut

my $cart = Shop::Cart->new;
$cart->add('A1')->add('B2', 3);
print $cart->report;

sub main {
    my @args = @ARGV;
    if (@args and $args[0] =~ /^--help$/) {
        usage();
    }
    my $n = @args / 2;
    return $n;
}

sub usage {
    print STDERR <<USAGE;
usage: $0 [--help]
USAGE
    exit 1;
}

main();
