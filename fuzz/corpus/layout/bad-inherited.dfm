inherited a: T
end
