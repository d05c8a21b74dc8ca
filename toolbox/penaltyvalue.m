function varargout = penaltyvalue(varargin)
% PENALTYVALUE  The penalty of a precision stack, and its degrees of freedom per layer.
%
%   value = PENALTYVALUE(Theta, lambda1, lambda2, PENALTY)
%   [value, df] = PENALTYVALUE(Theta, lambda1, lambda2, PENALTY)
%
%   Theta is a p-by-p-by-K real double stack (finite) and PENALTY the
%   struct of PROXNEWTON and PENALTYSCREEN (fusion, penalizeDiagonal,
%   weights). value is the penalty term of the objective FUSED_PRECISION
%   minimises,
%     sum_{i~=j} (sum_k l1_k(i,j)*|Theta_k(i,j)| + lambda2*fusion(Theta(i,j,:)))
%       (+ sum_k sum_i l1_k(i,i)*|Theta_k(i,i)| with penalizeDiagonal),
%   l1_k(i,j) = lambda1*c_k(i,j) (a zero entry costs nothing, also where c
%   is Inf), over both orientations of every off-diagonal entry, each read
%   from the lower triangle. df (1-by-K) counts the degrees of freedom of
%   the off-diagonal entries i > j layer by layer, as the fusion kind
%   shares them: for 'chain' and 'all' every distinct non-zero value of an
%   entry's layer vector is one, a value held by m layers counting 1/m in
%   each of them; for 'group', which shares supports rather than values,
%   every non-zero entry counts 1.
%
%   lambda1 and lambda2 are non-negative scalars (Inf is allowed). Bad
%   calls raise an error with one of the identifiers
%     penaltyvalue:nargin             not 4 inputs
%     penaltyvalue:nargout            more than 2 outputs
%     penaltyvalue:notRealFullDouble  Theta not a real, full double array
%     penaltyvalue:notSquareStack     Theta not p-by-p-by-K
%     penaltyvalue:tooLarge           p*p not below 2^31
%     penaltyvalue:nonFinite          a NaN or Inf in Theta
%     penaltyvalue:notRealScalar      lambda1 or lambda2 not a real scalar
%     penaltyvalue:badWeight          lambda1 or lambda2 negative or NaN
%     penaltyvalue:badPenalty         PENALTY not a struct of those fields
%     penaltyvalue:outOfMemory        the scratch memory failed
%   and, from this help file when the module is not built,
%     penaltyvalue:notBuilt           run build_plugins (or make test) first
%
%   See also PENALTYPROX, PENALTYSCREEN, PROXNEWTON, FUSED_PRECISION_PATH.

  error('penaltyvalue:notBuilt', ...
        'penaltyvalue is not built: run build_plugins (or make test) first.');
end
