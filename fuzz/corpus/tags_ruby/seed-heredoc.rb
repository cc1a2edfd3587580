#!/usr/bin/env ruby
require_relative "inventory"

module Warehouse
  class CLI
    COMMANDS = %w[add list report].freeze

    def self.start(argv = ARGV)
      new(argv).run
    end

    def initialize(argv)
      @argv = argv
      @store = Store.new
    end

    def run
      command, *rest = @argv
      case command
      when "add" then add(*rest)
      when "list" then list
      when "report" then puts @store.report
      else usage
      end
    end

    def add(sku, name, qty = "0")
      @store.add(Item.new(sku: sku, name: name, quantity: Integer(qty)))
    end

    def list
      @store.each { |item| puts item.to_h.to_json }
    end

    def usage
      puts <<~TEXT
        usage: warehouse COMMAND
          def not_a_method_in_heredoc
          class NotAClass
      TEXT
    end

    module_function def helper_function(x)
      x * 2
    end

    private_class_method def self.internal_factory
      new([])
    end
  end
end

Warehouse::CLI.start if $PROGRAM_NAME == __FILE__
