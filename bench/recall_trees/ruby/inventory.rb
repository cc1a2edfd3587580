# frozen_string_literal: true

require "json"

module Warehouse
  VERSION = "1.4.0"

  class Error < StandardError; end
  class NotFound < Error; end

  module Util
    module_function

    def slugify(text)
      text.downcase.gsub(/[^a-z0-9]+/, "-")
    end

    def self.now = Time.now

    def blank?(value) = value.nil? || value.to_s.strip.empty?
  end

  class Item
    include Comparable
    attr_reader :sku, :name, :quantity

    def initialize(sku:, name:, quantity: 0)
      @sku = sku
      @name = name
      @quantity = quantity
    end

    def <=>(other)
      sku <=> other.sku
    end

    def to_h; { sku: sku, name: name, quantity: quantity }; end

    def quantity=(value)
      raise ArgumentError, "negative" if value.negative?
      @quantity = value
    end

    def in_stock? = quantity.positive?

    def self.from_h(hash)
      new(**hash.transform_keys(&:to_sym))
    end

    class << self
      def parse(json)
        from_h(JSON.parse(json))
      end

      def empty(sku)
        new(sku: sku, name: "", quantity: 0)
      end
    end
  end

  class Store
    def initialize
      @items = {}
    end

    def add(item)
      @items[item.sku] = item
      self
    end

    def fetch(sku)
      @items.fetch(sku) { raise NotFound, sku }
    end

    def each(&block) = @items.each_value(&block)

    private

    def audit(message)
      warn "[store] #{message}" # def not_a_method
    end

    private def reindex
      @items = @items.sort.to_h
    end

    protected def items_hash
      @items
    end

    public

    def size; @items.size; end
  end
end
